#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {
/// Queues out = x where x passes, else `defaultto`, element by element, on the CUDA stream of `out` after that
/// stream has waited for the stream of `in`, and returns without waiting for the GPU. With `lowpass` x passes when it
/// is below `threshold`, otherwise when it is above it; the comparison is made in the input's element type, into
/// which `threshold` is converted first (integers: truncated, low bits), and NaN never passes. Passing elements and
/// `defaultto` are converted into the output's type. `in` and `out` are one-channel GPU images of equal columns and
/// rows, of unsigned 8, 16 or 32 bits, float or double.
/// Throws exception_cast_error_dynamic for a null, read-only or unsupported buffer, exception_invalid_argument for
/// other channel counts or sizes and for images of 2^32 - 255 elements or more, the memory layer's
/// exception_implementation_error for a buffer in host memory, exception_cuda_general_failure when the runtime
/// fails. A refused call leaves `out` unchanged.
HALVEX_EXPORT void compute_threshold(std::shared_ptr<halvex::data::IGenericData> in,
                                     std::shared_ptr<halvex::data::IGenericData> out, double threshold,
                                     double defaultto, bool lowpass);

namespace impl {
/// compute_threshold once the input's element type T is known: finds the output's type U and calls the threshold's
/// compute_range_specific. Throws as compute_threshold does.
template <typename T>
HALVEX_EXPORT void compute_threshold_partial(std::shared_ptr<halvex::data::GenericData<T>> in,
                                             std::shared_ptr<halvex::data::IGenericData> out, double threshold,
                                             double defaultto, bool lowpass);

/// compute_threshold for one pair of element types: checks the shapes, orders the streams and queues the kernel.
/// Shares its name with the range statistics' step; the parameters tell the two apart. Throws as compute_threshold
/// does.
template <typename T, typename U>
HALVEX_EXPORT void compute_range_specific(std::shared_ptr<halvex::data::GenericData<T>> in,
                                          std::shared_ptr<halvex::data::GenericData<U>> out, double threshold,
                                          double defaultto, bool lowpass);
}  // namespace impl
}  // namespace halvex::cuda::computation
