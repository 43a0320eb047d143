#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/common/settings_key.hpp>

namespace halvex::cuda::data {
/// Device bytes the process-wide pool may hold before it gives idle blocks back to the device, in MiB.
inline const common::key_default<std::string, int> cuda_device_pool_budget_mib{"cuda_device_pool_budget_mib", 2048};

/// A device block and the stream that last used it (or is to use it).
struct DeviceBlock {
    void* pointer = nullptr;
    std::uint64_t bytes = 0;
    cudaStream_t stream = nullptr;
};

/// Counters of a pool since its construction.
struct DevicePoolStatistics {
    std::uint64_t held_bytes = 0;  ///< in use and idle
    std::uint64_t idle_bytes = 0;
    std::size_t idle_blocks = 0;
    std::size_t reused = 0;     ///< requests served by an idle block
    std::size_t allocated = 0;  ///< blocks taken from the device
    std::size_t freed = 0;      ///< idle blocks given back to the device
};

/// Device memory for MemoryCudaOptimized: a released block stays in the pool with the stream that last used it
/// and serves the next request of exactly its size, which is ordered after that stream on the GPU. Idle blocks go
/// back to the device when the budget or the device's free memory requires it. Thread-safe; it never calls back
/// into its users, so they may hold their own lock while calling it.
class HALVEX_EXPORT CudaMemoryPool {
public:
    /// The process-wide pool, budget from `cuda_device_pool_budget_mib`, built on first use.
    static CudaMemoryPool& getInstance();

    explicit CudaMemoryPool(std::uint64_t budget_bytes);
    /// Gives every idle block back to the device, after its stream has finished.
    ~CudaMemoryPool();
    CudaMemoryPool(const CudaMemoryPool&) = delete;
    CudaMemoryPool& operator=(const CudaMemoryPool&) = delete;

    /// A block of exactly `bytes` (never a null pointer). Its stream is `stream` when given, else the last stream
    /// of a reused block when CudaStreamPool owns it, else one from CudaStreamPool; a reused block's stream is
    /// made to wait for the work its last user queued, without blocking the host. Throws exception_cuda_memory_failure
    /// (after logging "Not enough free VRAM left on CUDA device. Can't allocate {1} more bytes.") when the device's
    /// memory stays short after the idle blocks are freed, and exception_cuda_general_failure for other runtime
    /// failures.
    DeviceBlock acquire(std::uint64_t bytes, std::optional<cudaStream_t> stream);
    /// Takes a block back without waiting: work queued on `block.stream` may still use it. A stream that
    /// CudaStreamPool does not own may be destroyed by its owner afterwards, so the pool then keeps an event
    /// recorded on it instead and never hands that stream on.
    void release(DeviceBlock block) noexcept;
    /// Gives every idle block back to the device.
    void trim();

    DevicePoolStatistics statistics() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::cuda::data
