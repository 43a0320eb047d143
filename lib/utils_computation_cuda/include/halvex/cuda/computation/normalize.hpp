#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {
/// Scales every element of `data` in place to min(x * target / mean, max), rounded toward zero for integer
/// elements, on the buffer's CUDA stream, and returns without waiting for the GPU. A negative `mean` stands for the
/// mean of all elements, computed on the GPU (it never reaches the host); zero, -0.0 and NaN are used as given.
/// Takes unsigned 8- and 16-bit, float and signed 16-bit buffers; one without elements is left alone. Throws
/// exception_cast_error "Invalid data type in normalize kernel!" for a null pointer or any other buffer (read-only
/// views included), exception_invalid_argument for a buffer the kernels' 32-bit counts or NPP's image sizes cannot
/// hold, the memory layer's exception_implementation_error for host memory and exception_cuda_general_failure when
/// the runtime fails.
HALVEX_EXPORT void normalizeInPlaceScaled(std::shared_ptr<halvex::data::IGenericData> data, float target, float mean,
                                          float max);

/// Rescales `data` in place so that its minimum becomes 0 and its maximum u - lower, where u is `upper` clamped to
/// 1e-5 ... 255 for unsigned 8-bit and 1e-5 ... 65535 for unsigned 16-bit and float data (NaN gives 1e-5); integer
/// results are truncated toward zero and keep their low bits. Waits on the host for the minimum and maximum, then
/// queues the rescaling on the buffer's stream and returns. A null pointer, a buffer without elements, a read-only
/// view and other element types are left alone. Throws exception_not_implemented for unsigned 32-bit and double
/// buffers, and otherwise as normalizeInPlaceScaled does.
HALVEX_EXPORT void normalizeMinMaxInPlace(std::shared_ptr<halvex::data::IGenericData> data, double lower, double upper);

namespace impl {
/// normalizeInPlaceScaled once the element type T (unsigned 8 or 16 bits, float, signed 16 bits) is known; throws as
/// it does after the type check.
template <typename T>
HALVEX_EXPORT void normalizeInPlaceHelper(std::shared_ptr<halvex::data::GenericData<T>> data, float target, double mean,
                                          float max);
}  // namespace impl
}  // namespace halvex::cuda::computation
