#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {
namespace impl {
/// Queues cudaMemsetAsync of `bytes` bytes at `device` with `value` on `stream` and checks it with cudaAssert,
/// reporting the place of setTo (not ending the process). Kept in the library, so that this header needs no CUDA
/// runtime header.
HALVEX_EXPORT void queue_byte_fill(void* device, unsigned char value, std::size_t bytes, cudaStream_t stream);

/// Queues the fill of every byte of `data` with `value` on its stream when it is a mutable GenericData<T>.
template <typename T>
bool fill_if(const std::shared_ptr<halvex::data::IGenericData>& data, unsigned char value)
{
    const auto typed = std::dynamic_pointer_cast<halvex::data::GenericData<T>>(data);
    if (!typed) {
        return false;
    }
    const cudaStream_t stream = typed->get_cuda_stream();
    const auto bytes = typed->totalBytes();
    void* device = typed->memory()->get_mutable_device();
    queue_byte_fill(device, value, bytes, stream);
    return true;
}

template <typename T>
bool is_view_of(const std::shared_ptr<halvex::data::IGenericData>& data)
{
    return static_cast<bool>(std::dynamic_pointer_cast<halvex::data::GenericData<const T>>(data));
}
}  // namespace impl

/// Queues the fill of every byte of `data`'s GPU memory with `value` on its stream and returns: unsigned 16-bit
/// elements become value x 257, float and double elements the bit pattern of repeated bytes. Buffers of element
/// types other than unsigned 8, 16 and 32 bits, float and double, and a null pointer, are left alone. Throws
/// exception_cast_error_dynamic "Cannot use setTo on GenericData of constant data!" for a read-only view, the
/// memory layer's exception_implementation_error for host memory, exception_cuda_general_failure when the fill
/// cannot be queued.
inline void setTo(std::shared_ptr<halvex::data::IGenericData> data, unsigned char value)
{
    if (!data) {
        return;
    }
    if (impl::fill_if<unsigned char>(data, value) || impl::fill_if<unsigned short>(data, value) ||
        impl::fill_if<float>(data, value) || impl::fill_if<double>(data, value) ||
        impl::fill_if<unsigned int>(data, value)) {
        return;
    }
    if (impl::is_view_of<unsigned char>(data) || impl::is_view_of<unsigned short>(data) ||
        impl::is_view_of<float>(data) || impl::is_view_of<double>(data) || impl::is_view_of<unsigned int>(data)) {
        throw common::exception_cast_error_dynamic(std::string("Cannot use setTo on GenericData of constant data!"), 1);
    }
}
}  // namespace halvex::cuda::computation
