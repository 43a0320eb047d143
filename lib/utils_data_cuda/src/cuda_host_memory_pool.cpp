/*
 * Recycles pinned host memory: a released block waits in an idle list, and a later request for
 * exactly the same size gets it back. A block may come back while copies on a stream still use it,
 * so that stream is stored with the block and waited for only when the block is reused or freed.
 * The waits and the CUDA allocation and free calls run outside the mutex, which covers the list
 * and the counters. The budget acts only when a request finds no match: idle blocks are then
 * freed, oldest first, before a new one is allocated.
 */
#include <halvex/cuda/data/cuda_host_memory_pool.hpp>

#include <algorithm>
#include <list>
#include <mutex>
#include <vector>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/cuda/data/cuda_stream_pool.hpp>

#include "idle_blocks.hpp"

namespace halvex::cuda::data {
namespace cuda_host_memory_pool_detail {
namespace {
constexpr std::uint64_t mebibyte = 1024ULL * 1024ULL;

struct HostBlock {
    void* pointer = nullptr;
    std::uint64_t bytes = 0;
    std::optional<cudaStream_t> pending;  // a stream whose queued copies may still use the block
};

/// Waits for the copies that may still use the block; the host is about to touch it.
void settle(HostBlock& block)
{
    if (block.pending) {
        (void)cudaStreamSynchronize(*block.pending);
        (void)cudaGetLastError();
        block.pending.reset();
    }
}

// Works on a copy, so settle clears the stream in that copy only; the caller's entry still holds
// the freed pointer and must not be used again.
void free_block(HostBlock block) noexcept
{
    settle(block);
    (void)cudaFreeHost(block.pointer);
    (void)cudaGetLastError();
}
}  // namespace
}  // namespace cuda_host_memory_pool_detail

struct CudaHostMemoryPool::Impl {
    explicit Impl(std::uint64_t budget) : budget_bytes(budget) {}

    // Compared with held_bytes, which counts idle and handed-out blocks together. It limits what
    // stays idle, not what can be handed out.
    const std::uint64_t budget_bytes;
    mutable std::mutex mutex;                                 // guards idle and statistics
    std::list<cuda_host_memory_pool_detail::HostBlock> idle;  // oldest release first
    HostPoolStatistics statistics;

    /// Takes idle blocks, oldest first, until `enough` holds or none is left. Needs the mutex.
    template <typename Enough>
    std::vector<cuda_host_memory_pool_detail::HostBlock> take_idle_until(Enough enough)
    {
        return detail::take_idle_until(
            idle, statistics, [](const cuda_host_memory_pool_detail::HostBlock& b) { return b.bytes; }, enough);
    }
};

CudaHostMemoryPool& CudaHostMemoryPool::getInstance()
{
    // The stream pool is built first, so the pending streams outlive this pool at exit.
    (void)CudaStreamPool::getInstance();
    // A negative setting is raised to 0 before the cast, which would otherwise turn -1 into a huge
    // budget. A setting of 512 gives 536870912 bytes.
    static CudaHostMemoryPool pool(
        static_cast<std::uint64_t>(std::max(0, common::settings_file::instance("").get(cuda_pinned_pool_budget_mib))) *
        cuda_host_memory_pool_detail::mebibyte);
    return pool;
}

CudaHostMemoryPool::CudaHostMemoryPool(std::uint64_t budget_bytes) : impl_(std::make_unique<Impl>(budget_bytes))
{
}

CudaHostMemoryPool::~CudaHostMemoryPool()
{
    for (cuda_host_memory_pool_detail::HostBlock& block : impl_->idle) {
        cuda_host_memory_pool_detail::free_block(block);
    }
}

void* CudaHostMemoryPool::acquire(std::uint64_t bytes)
{
    std::optional<cuda_host_memory_pool_detail::HostBlock> reused;
    std::vector<cuda_host_memory_pool_detail::HostBlock> victims;
    {
        std::scoped_lock lock(impl_->mutex);
        auto& idle = impl_->idle;
        // Only an equal size matches: a 4096-byte block does not serve a request for 4000. The
        // search starts at the oldest release, whose copies have had the longest time to finish.
        const auto match = std::find_if(
            idle.begin(), idle.end(),
            [&](const cuda_host_memory_pool_detail::HostBlock& b) { return b.bytes == bytes; });
        if (match != idle.end()) {
            reused = *match;
            idle.erase(match);
            impl_->statistics.idle_bytes -= reused->bytes;
            --impl_->statistics.idle_blocks;
            ++impl_->statistics.reused;
        } else {
            const std::uint64_t budget = impl_->budget_bytes;
            // With a budget of 100, 90 held and idle blocks of 30 and 20, a request for 40 takes
            // the 30 (60 + 40 fits) and leaves the 20. If handed-out blocks alone fill the budget,
            // the list is emptied and the allocation still goes ahead.
            victims = impl_->take_idle_until([&] { return impl_->statistics.held_bytes + bytes <= budget; });
        }
    }
    if (reused) {
        // The block has already left the list, so no other thread can get it, and a slow stream
        // delays only this caller.
        cuda_host_memory_pool_detail::settle(*reused);
        return reused->pointer;
    }
    for (cuda_host_memory_pool_detail::HostBlock& victim : victims) {
        cuda_host_memory_pool_detail::free_block(victim);
    }
    void* pointer = nullptr;
    // A zero-byte request allocates one byte to get a real pointer, while the counters and the
    // later release keep using 0.
    const std::uint64_t allocation = std::max<std::uint64_t>(bytes, 1);
    cudaError_t status = cudaMallocHost(&pointer, allocation);
    if (status != cudaSuccess) {
        (void)cudaGetLastError();
        // Gives all idle pinned memory back before the one retry. A second failure throws below,
        // before the counters change.
        trim();
        status = cudaMallocHost(&pointer, allocation);
    }
    common::cuda::cudaAssert(status, __FILE__, __LINE__, false);
    std::scoped_lock lock(impl_->mutex);
    impl_->statistics.held_bytes += bytes;
    ++impl_->statistics.allocated;
    return pointer;
}

void CudaHostMemoryPool::release(void* pointer, std::uint64_t bytes, std::optional<cudaStream_t> pending) noexcept
{
    if (pointer == nullptr) {
        return;
    }
    const cuda_host_memory_pool_detail::HostBlock block{pointer, bytes, pending};
    {
        std::scoped_lock lock(impl_->mutex);
        try {
            // Comes first because it can throw: the idle counters are then still untouched.
            // held_bytes stays as it is on success, since an idle block is still held.
            impl_->idle.push_back(block);
            impl_->statistics.idle_bytes += bytes;
            ++impl_->statistics.idle_blocks;
            return;
        } catch (...) {
            // No room to keep it: it is freed instead.
            impl_->statistics.held_bytes -= bytes;
            ++impl_->statistics.freed;
        }
    }
    cuda_host_memory_pool_detail::free_block(block);
}

void CudaHostMemoryPool::trim()
{
    std::vector<cuda_host_memory_pool_detail::HostBlock> victims;
    {
        std::scoped_lock lock(impl_->mutex);
        victims = impl_->take_idle_until([] { return false; });
    }
    for (cuda_host_memory_pool_detail::HostBlock& victim : victims) {
        cuda_host_memory_pool_detail::free_block(victim);
    }
}

HostPoolStatistics CudaHostMemoryPool::statistics() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->statistics;
}
}  // namespace halvex::cuda::data
