/*
 * Implements two kinds of host memory block: MemoryHostTyped, which owns its storage, and
 * MemoryHostNoOwnership, which wraps a pointer given to it. Owned blocks come either from the
 * ordinary heap or from the recycling LargeBufferAllocator, and the byte count alone decides
 * which, both when allocating and when freeing. Both classes report themselves as host memory and
 * throw when asked for a device pointer or a CUDA stream.
 */
#include <halvex/data/types/memory_host.hpp>

#include <cstring>

#include <halvex/common/exceptions.hpp>

#include "large_buffer.hpp"

namespace halvex::data {
namespace memory_host_detail {
// Large blocks (cubes, look-up tables, frames) come back in the same sizes frame after frame. Fresh pages cost a
// fault and a zero-fill each (and a huge page may wait for the kernel to compact memory), so large blocks come from
// the allocator that keeps freed mappings for reuse. AddressSanitizer builds keep the plain heap, whose overflows
// it reports.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool recycle = false;
#else
constexpr bool recycle = true;
#endif

// Allocation and release both ask this function, so it must give the same answer for the same byte
// count throughout a block's life. Otherwise a block would go back to an allocator that did not
// supply it.
bool recycled(std::uint64_t bytes)
{
    return recycle && detail::LargeBufferAllocator::maps(bytes);
}
}  // namespace memory_host_detail

// The contents are not cleared. The caller must keep the byte count, because release_host_block
// needs it to find the matching allocator.
void* reusable_host_block(std::uint64_t bytes)
{
    if (!memory_host_detail::recycled(bytes))
        return ::operator new(bytes);
    return detail::LargeBufferAllocator().allocate(bytes);
}

// Pass exactly the byte count used for the allocation; a different one could select the wrong
// branch or give the allocator a wrong length.
void release_host_block(void* block, std::uint64_t bytes) noexcept
{
    if (!memory_host_detail::recycled(bytes))
        ::operator delete(block);
    else
        detail::LargeBufferAllocator().deallocate(static_cast<std::uint8_t*>(block), bytes);
}

// The size counts elements, so it is multiplied by sizeof(T) wherever bytes are needed.
template <typename T>
MemoryHostTyped<T>::MemoryHostTyped(std::uint64_t size, bool zero_init) : size_(size)
{
    if (!memory_host_detail::recycled(size * sizeof(T))) {
        // make_unique value-initialises the array to zeros, while the overwrite variant leaves it
        // indeterminate and saves a pass over memory that the caller will fill anyway.
        data_ = zero_init ? std::make_unique<T[]>(size) : std::make_unique_for_overwrite<T[]>(size);
        return;
    }
    // T is trivial (the system uses unsigned char): the block needs no construction.
    data_.reset(static_cast<T*>(reusable_host_block(size * sizeof(T))));
    // A reused mapping can still hold the data of its previous user, so zeros have to be written
    // explicitly.
    if (zero_init)
        std::memset(data_.get(), 0, size * sizeof(T));
}

template <typename T>
MemoryHostTyped<T>::~MemoryHostTyped()
{
    // release() takes the pointer away from the unique_ptr, which would otherwise call delete[] on
    // a block that did not come from new[]. Heap blocks skip this branch and are freed by the
    // unique_ptr itself.
    if (memory_host_detail::recycled(size_ * sizeof(T)))
        release_host_block(data_.release(), size_ * sizeof(T));
}

template <typename T>
const void* MemoryHostTyped<T>::get_const() const
{
    return data_.get();
}

template <typename T>
void* MemoryHostTyped<T>::get_mutable()
{
    return data_.get();
}

template <typename T>
const void* MemoryHostTyped<T>::get_const_device() const
{
    throw common::exception_implementation_error(std::string("MemoryHostTyped has no device pointer to get!"), 1);
}

template <typename T>
void* MemoryHostTyped<T>::get_mutable_device()
{
    throw common::exception_implementation_error(std::string("MemoryHostTyped has no device pointer to get!"), 1);
}

template <typename T>
cudaStream_t MemoryHostTyped<T>::get_cuda_stream() const
{
    throw common::exception_implementation_error(std::string("MemoryHostTyped has no cuda stream to get!"), 1);
}

// There is no device copy to bring up to date, so this and freeGpu have nothing to do.
template <typename T>
void MemoryHostTyped<T>::synchronize(bool /*wait*/) const
{
}

template <typename T>
void MemoryHostTyped<T>::freeGpu(bool /*wait*/) const
{
}

template <typename T>
std::uint64_t MemoryHostTyped<T>::get_size() const
{
    return size_;
}

template <typename T>
MemoryType MemoryHostTyped<T>::get_type() const
{
    return Host;
}

template <typename T>
bool MemoryHostTyped<T>::is_on_host() const
{
    return true;
}

template <typename T>
bool MemoryHostTyped<T>::is_on_device() const
{
    return false;
}

template <typename T>
const T* MemoryHostTyped<T>::get_actual_const() const
{
    return data_.get();
}

template <typename T>
T* MemoryHostTyped<T>::get_actual_mutable()
{
    return data_.get();
}

// The member definitions live in this source file, so other files can link only against element
// types instantiated here. With unsigned char, the element count equals the byte count.
template class MemoryHostTyped<unsigned char>;

// Nothing is allocated or copied: the caller's buffer must outlive this object and hold at least
// the stated number of bytes.
MemoryHostNoOwnership::MemoryHostNoOwnership(void* data, std::uint64_t bytes) : data_(data), size_(bytes)
{
}

const void* MemoryHostNoOwnership::get_const() const
{
    return data_;
}

void* MemoryHostNoOwnership::get_mutable()
{
    return data_;
}

const void* MemoryHostNoOwnership::get_const_device() const
{
    throw common::exception_implementation_error(std::string("MemoryHostNoOwnership has no device pointer to get!"), 1);
}

void* MemoryHostNoOwnership::get_mutable_device()
{
    throw common::exception_implementation_error(std::string("MemoryHostNoOwnership has no device pointer to get!"), 1);
}

cudaStream_t MemoryHostNoOwnership::get_cuda_stream() const
{
    throw common::exception_implementation_error(std::string("MemoryHostNoOwnership has no cuda stream to get!"), 1);
}

void MemoryHostNoOwnership::synchronize(bool /*wait*/) const
{
}

void MemoryHostNoOwnership::freeGpu(bool /*wait*/) const
{
}

std::uint64_t MemoryHostNoOwnership::get_size() const
{
    return size_;
}

MemoryType MemoryHostNoOwnership::get_type() const
{
    return Host;
}

bool MemoryHostNoOwnership::is_on_host() const
{
    return true;
}

bool MemoryHostNoOwnership::is_on_device() const
{
    return false;
}

}  // namespace halvex::data
