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
/// Pinned host bytes the process-wide free list may hold before it gives idle blocks back, in MiB.
inline const common::key_default<std::string, int> cuda_pinned_pool_budget_mib{"cuda_pinned_pool_budget_mib", 1024};

/// Counters of a pinned host pool since its construction.
struct HostPoolStatistics {
    std::uint64_t held_bytes = 0;  ///< in use and idle
    std::uint64_t idle_bytes = 0;
    std::size_t idle_blocks = 0;
    std::size_t reused = 0;
    std::size_t allocated = 0;
    std::size_t freed = 0;
};

/// The free list of pinned host blocks of MemoryCudaOptimized. A released block may still be the source or target
/// of a copy queued on a stream; it is handed out again only after that stream has finished. Thread-safe; it never
/// calls back into its users.
class HALVEX_EXPORT CudaHostMemoryPool {
public:
    /// The process-wide pool, budget from `cuda_pinned_pool_budget_mib`, built on first use.
    static CudaHostMemoryPool& getInstance();

    explicit CudaHostMemoryPool(std::uint64_t budget_bytes);
    /// Frees every idle block, after its pending stream has finished.
    ~CudaHostMemoryPool();
    CudaHostMemoryPool(const CudaHostMemoryPool&) = delete;
    CudaHostMemoryPool& operator=(const CudaHostMemoryPool&) = delete;

    /// A pinned block of exactly `bytes` (never null), free of pending copies. Throws
    /// exception_cuda_general_failure when pinned memory cannot be had even after freeing the idle blocks.
    void* acquire(std::uint64_t bytes);
    /// Takes a block back without waiting; `pending` names a stream whose queued copies may still use it.
    void release(void* pointer, std::uint64_t bytes, std::optional<cudaStream_t> pending) noexcept;
    /// Frees every idle block.
    void trim();

    HostPoolStatistics statistics() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::cuda::data
