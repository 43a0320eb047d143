#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::userplugin {
/// Queues the colour image of `cube` on the result's CUDA stream and returns without waiting: colour c (0 red,
/// 1 green, 2 blue) of every pixel of the three-channel 8-bit `result` is the mean of the cube's bands
/// of row c of the band table (3 rows, 2 columns: the first and the last band, both included) times
/// 255 / 10000, or with `normalise` times normScaleFact() divided by the mean of every value of the cube; then
/// rounded to nearest (ties to even) and clamped to 0 ... 255. A window that is inverted or reaches past the cube's
/// bands gives 0. The result's stream first waits for the cube's and the table's streams.
/// Throws exception_cast_error_dynamic "Userplugin FastRGB only supports 32 bit float input data!" (cube not
/// float) or "Unsupported result data type in FastRGB userplugin!" (result not 8-bit, or no table);
/// exception_invalid_argument when the result's columns or rows differ from the cube's, the result has other than
/// three channels, the table is not 3 rows of 2 columns or the cube is too large for the GPU's 32-bit counts; the
/// memory layer's exception_implementation_error for host memory; exception_cuda_general_failure when the runtime
/// fails.
HALVEX_EXPORT void runFastRGBKernel(std::shared_ptr<halvex::data::IGenericData> cube,
                                    std::shared_ptr<halvex::data::IGenericData> result,
                                    std::shared_ptr<halvex::data::GenericData<unsigned int>> table, bool normalise);
}  // namespace halvex::cuda::userplugin
