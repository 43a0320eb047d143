#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::userplugin {
/// Queues the grey image of `cube` on the result's CUDA stream and returns without waiting: every pixel of `result`
/// is the mean of the cube's bands window[0] to window[1] (columns 0 and 1 of the 1 x 2 window, both included)
/// times 255 / 10000, or with `normalise` times normScaleFact() divided by the mean of every value of the cube
/// (all bands of all pixels). A window that is inverted or reaches past the cube's bands gives 0. A float result
/// takes the values as they are; an 8-bit result takes them rounded to nearest (ties to even) and clamped to
/// 0 ... 255 (NaN: 0). The result's stream first waits for the cube's and the window's streams.
/// Throws exception_cast_error_dynamic "Userplugin FastRGB only supports 32 bit float input data!" (cube not
/// float) or "Unsupported result data type in FastMono userplugin!" (result neither float nor 8-bit, or no window);
/// exception_invalid_argument when the result's columns or rows differ from the cube's, the result has other than
/// one channel, the window is not 1 x 2 or the cube is too large for the GPU's 32-bit counts; the memory layer's
/// exception_implementation_error for host memory; exception_cuda_general_failure when the runtime fails.
HALVEX_EXPORT void runFastMonoKernel(std::shared_ptr<halvex::data::IGenericData> cube,
                                     std::shared_ptr<halvex::data::IGenericData> result,
                                     std::shared_ptr<halvex::data::GenericData<unsigned int>> window, bool normalise);

/// The brightness a normalised grey or colour image is scaled to: the setting normalization_adjustment_factor
/// (default 0.5) times 255, read at the first call and kept for the process. Thread-safe.
HALVEX_EXPORT float normScaleFact();
}  // namespace halvex::cuda::userplugin
