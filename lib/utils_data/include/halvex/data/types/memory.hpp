#pragma once
// IMemory and MemoryType: the byte block behind every GenericData buffer.
//
// Dependency direction: utils_common <- utils_data (this header, the host memories, MemoryFactory)
// <- utils_data_cuda (MemoryCudaOptimized, MemoryCudaManaged implement IMemory). MemoryFactory reaches the CUDA
// memories through ICudaMemoryProvider (<halvex/data/types/cuda_memory_provider.hpp>), which utils_data_cuda
// implements and registers in the seam registry at start-up; utils_data never links utils_data_cuda.

#include <cstdint>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>

namespace halvex::data {

/// Which implementation holds a block; also the value of IGenericData::getMemoryType.
enum MemoryType : std::int32_t {
    Host = 0,           ///< MemoryHostTyped<unsigned char> or MemoryHostNoOwnership
    CudaManaged = 1,    ///< one managed block, valid on host and device alike
    CudaOptimized = 2,  ///< a pinned host block and a device block, copied on demand
};

/// A block of bytes on the host, on the CUDA device, or on both kept in step. Shared through std::shared_ptr.
/// Host implementations take no locks (writers are ordered by their users); CUDA ones say their own rule.
class HALVEX_EXPORT IMemory {
public:
    virtual ~IMemory() = default;

    /// Read-only host pointer to the first byte; the host copy is brought up to date first.
    virtual const void* get_const() const = 0;
    /// Writable host pointer; later device reads see what is written through it.
    virtual void* get_mutable() = 0;
    /// Read-only device pointer; the device copy is brought up to date first. Host blocks throw.
    virtual const void* get_const_device() const = 0;
    /// Writable device pointer; later host reads see what is written through it. Host blocks throw.
    virtual void* get_mutable_device() = 0;
    /// The stream on which the block's asynchronous work is queued. Host blocks throw.
    virtual cudaStream_t get_cuda_stream() const = 0;
    /// Both copies hold the current content afterwards; `wait` waits for the queued copy.
    virtual void synchronize(bool wait) const = 0;
    /// The host copy holds the current content and the device copy is given up.
    virtual void freeGpu(bool wait) const = 0;
    /// Size of the block in bytes.
    virtual std::uint64_t get_size() const = 0;
    virtual MemoryType get_type() const = 0;
    /// Whether the host copy is current.
    virtual bool is_on_host() const = 0;
    /// Whether the device copy is current.
    virtual bool is_on_device() const = 0;
};

}  // namespace halvex::data
