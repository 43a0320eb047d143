#pragma once
// The two host implementations of IMemory.

#include <cstdint>
#include <memory>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/types/memory.hpp>

namespace halvex::data {

/// A host block that owns an array of `size` elements of T (the system uses T = unsigned char). No locking.
template <typename T>
class HALVEX_EXPORT MemoryHostTyped : public IMemory {
public:
    /// Allocates `size` elements, zero-filled when `zero_init` is set, else uninitialised.
    /// Throws std::bad_alloc when the allocation fails.
    MemoryHostTyped(std::uint64_t size, bool zero_init);
    ~MemoryHostTyped() override;
    MemoryHostTyped(const MemoryHostTyped&) = delete;
    MemoryHostTyped& operator=(const MemoryHostTyped&) = delete;

    const void* get_const() const override;
    void* get_mutable() override;
    /// Throws exception_implementation_error: a host block has no device pointer.
    const void* get_const_device() const override;
    /// Throws exception_implementation_error: a host block has no device pointer.
    void* get_mutable_device() override;
    /// Throws exception_implementation_error: a host block has no stream.
    cudaStream_t get_cuda_stream() const override;
    void synchronize(bool wait) const override;
    void freeGpu(bool wait) const override;
    std::uint64_t get_size() const override;
    MemoryType get_type() const override;
    bool is_on_host() const override;
    bool is_on_device() const override;

    virtual const T* get_actual_const() const;
    virtual T* get_actual_mutable();

private:
    std::unique_ptr<T[]> data_;
    std::uint64_t size_;  // bytes
};

extern template class MemoryHostTyped<unsigned char>;

/// A host block over memory that someone else owns and keeps alive while this object is referenced; it never
/// frees the memory. No locking.
class HALVEX_EXPORT MemoryHostNoOwnership : public IMemory {
public:
    MemoryHostNoOwnership(void* data, std::uint64_t bytes);

    const void* get_const() const override;
    void* get_mutable() override;
    /// Throws exception_implementation_error: a host block has no device pointer.
    const void* get_const_device() const override;
    /// Throws exception_implementation_error: a host block has no device pointer.
    void* get_mutable_device() override;
    /// Throws exception_implementation_error: a host block has no stream.
    cudaStream_t get_cuda_stream() const override;
    void synchronize(bool wait) const override;
    void freeGpu(bool wait) const override;
    std::uint64_t get_size() const override;
    MemoryType get_type() const override;
    bool is_on_host() const override;
    bool is_on_device() const override;

private:
    void* data_;  // not owned
    std::uint64_t size_;
};

}  // namespace halvex::data
