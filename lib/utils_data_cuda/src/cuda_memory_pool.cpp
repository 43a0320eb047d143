#include <halvex/cuda/data/cuda_memory_pool.hpp>

#include <algorithm>
#include <list>
#include <mutex>
#include <vector>

#include <boost/locale/format.hpp>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/data/cuda_event_pool.hpp>
#include <halvex/cuda/data/cuda_stream_pool.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "idle_blocks.hpp"

namespace halvex::cuda::data {
namespace {
constexpr std::uint64_t mebibyte = 1024ULL * 1024ULL;

/// A released block. Its last stream is kept when the stream pool owns it (so it lives until exit); a caller's
/// stream may be destroyed once its buffers are gone, so for such a stream an event recorded at release stands in.
struct IdleBlock {
    DeviceBlock block;               // block.stream is null when `recorded` stands in for it
    cudaEvent_t recorded = nullptr;  // from CudaEventPool; completes with the work queued before the release
};

[[noreturn]] void throw_shortage(std::uint64_t bytes)
{
    log_error(wformat(translate("Not enough free VRAM left on CUDA device. Can't allocate {1} more bytes.")) % bytes,
              "vurex_libs");
    throw common::exception_cuda_memory_failure(translate("CUDA memory management error / not enough GPU memory"), 1);
}

/// Gives a block back to the device once the work that may still use it has finished.
void free_idle(const IdleBlock& idle) noexcept
{
    if (idle.recorded != nullptr) {
        (void)cudaEventSynchronize(idle.recorded);
        CudaEventPool::getInstance().releaseEvent(idle.recorded);
    } else {
        (void)cudaStreamSynchronize(idle.block.stream);
        CudaStreamPool::getInstance().releaseStream(idle.block.stream);
    }
    (void)cudaFree(idle.block.pointer);
    (void)cudaGetLastError();
}

void free_all(const std::vector<IdleBlock>& blocks) noexcept
{
    for (const IdleBlock& idle : blocks) {
        free_idle(idle);
    }
}

/// The device's free memory, or nothing when the runtime cannot tell.
std::optional<std::uint64_t> free_device_bytes()
{
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    if (cudaMemGetInfo(&free_bytes, &total_bytes) != cudaSuccess) {
        (void)cudaGetLastError();
        return std::nullopt;
    }
    return free_bytes;
}

/// Makes `stream` start after the work the idle block waits for, without blocking the host.
void order_after(cudaStream_t stream, const IdleBlock& idle)
{
    if (idle.recorded != nullptr) {
        common::cuda::cudaAssert(cudaStreamWaitEvent(stream, idle.recorded, 0), __FILE__, __LINE__, false);
    } else {
        MemoryCudaOptimized::wait_for_stream(stream, idle.block.stream);
    }
}
}  // namespace

struct CudaMemoryPool::Impl {
    explicit Impl(std::uint64_t budget) : budget_bytes(budget) {}

    const std::uint64_t budget_bytes;
    mutable std::mutex mutex;   // guards idle and statistics
    std::list<IdleBlock> idle;  // oldest release first
    DevicePoolStatistics statistics;

    /// Takes idle blocks, oldest first, until `enough` holds or none is left. Needs the mutex.
    template <typename Enough>
    std::vector<IdleBlock> take_idle_until(Enough enough)
    {
        return detail::take_idle_until(
            idle, statistics, [](const IdleBlock& b) { return b.block.bytes; }, enough);
    }

    std::vector<IdleBlock> take_all_idle()
    {
        std::scoped_lock lock(mutex);
        return take_idle_until([] { return false; });
    }

    /// Puts a block back in the idle list. Needs the mutex; may throw std::bad_alloc.
    void keep(const IdleBlock& block)
    {
        idle.push_back(block);
        statistics.idle_bytes += block.block.bytes;
        ++statistics.idle_blocks;
    }
};

CudaMemoryPool& CudaMemoryPool::getInstance()
{
    // The pools it relies on are built first, so they are destroyed after it at exit.
    (void)CudaStreamPool::getInstance();
    (void)CudaEventPool::getInstance();
    static CudaMemoryPool pool(
        static_cast<std::uint64_t>(std::max(0, common::settings_file::instance("").get(cuda_device_pool_budget_mib))) *
        mebibyte);
    return pool;
}

CudaMemoryPool::CudaMemoryPool(std::uint64_t budget_bytes) : impl_(std::make_unique<Impl>(budget_bytes))
{
}

CudaMemoryPool::~CudaMemoryPool()
{
    free_all({impl_->idle.begin(), impl_->idle.end()});
}

DeviceBlock CudaMemoryPool::acquire(std::uint64_t bytes, std::optional<cudaStream_t> stream)
{
    std::optional<IdleBlock> reused;
    std::vector<IdleBlock> victims;
    {
        std::scoped_lock lock(impl_->mutex);
        auto& idle = impl_->idle;
        auto match = std::find_if(idle.begin(), idle.end(), [&](const IdleBlock& entry) {
            return entry.block.bytes == bytes && stream && entry.block.stream == *stream;
        });
        if (match == idle.end()) {
            match = std::find_if(idle.begin(), idle.end(),
                                 [&](const IdleBlock& entry) { return entry.block.bytes == bytes; });
        }
        if (match != idle.end()) {
            reused = *match;
            idle.erase(match);
            impl_->statistics.idle_bytes -= bytes;
            --impl_->statistics.idle_blocks;
            ++impl_->statistics.reused;
        } else {
            const std::uint64_t budget = impl_->budget_bytes;
            victims = impl_->take_idle_until([&] { return impl_->statistics.held_bytes + bytes <= budget; });
        }
    }
    if (reused) {
        DeviceBlock block = reused->block;
        const bool adopt = !stream && reused->recorded == nullptr;  // a request without stream takes the last one
        if (!adopt) {
            const cudaStream_t target = stream ? *stream : CudaStreamPool::getInstance().getStream();
            // Work still queued by the last user may touch the block: the new stream starts after it.
            if (target != block.stream) {
                try {
                    order_after(target, *reused);
                } catch (...) {
                    std::scoped_lock lock(impl_->mutex);
                    impl_->statistics.held_bytes -= bytes;
                    ++impl_->statistics.freed;
                    free_idle(*reused);
                    throw;
                }
            }
            if (reused->recorded != nullptr) {
                CudaEventPool::getInstance().releaseEvent(reused->recorded);
            }
            block.stream = target;
        }
        return block;
    }
    free_all(victims);

    auto short_of_memory = [bytes] {
        const auto free_bytes = free_device_bytes();
        return free_bytes && *free_bytes < bytes;
    };
    if (short_of_memory()) {
        free_all(impl_->take_all_idle());
        if (short_of_memory()) {
            throw_shortage(bytes);
        }
    }

    DeviceBlock block{nullptr, bytes, stream ? *stream : CudaStreamPool::getInstance().getStream()};
    // A zero-byte block still gets a distinct, valid device address.
    const std::uint64_t allocation = std::max<std::uint64_t>(bytes, 1);
    cudaError_t status = cudaMalloc(&block.pointer, allocation);
    if (status != cudaSuccess) {
        (void)cudaGetLastError();
        free_all(impl_->take_all_idle());
        status = cudaMalloc(&block.pointer, allocation);
    }
    if (status != cudaSuccess) {
        if (!stream) {
            CudaStreamPool::getInstance().releaseStream(block.stream);
        }
        if (status == cudaErrorMemoryAllocation) {
            (void)cudaGetLastError();
            throw_shortage(bytes);
        }
        common::cuda::cudaAssert(status, __FILE__, __LINE__, false);
    }
    std::scoped_lock lock(impl_->mutex);
    impl_->statistics.held_bytes += bytes;
    ++impl_->statistics.allocated;
    return block;
}

void CudaMemoryPool::release(DeviceBlock block) noexcept
{
    if (block.pointer == nullptr) {
        return;
    }
    IdleBlock idle{block, nullptr};
    bool kept = false;
    try {
        bool usable = true;
        if (!CudaStreamPool::getInstance().owns(block.stream)) {
            idle.recorded = CudaEventPool::getInstance().getEvent();
            idle.block.stream = nullptr;
            usable = cudaEventRecord(idle.recorded, block.stream) == cudaSuccess;
            (void)cudaGetLastError();
        }
        if (usable) {
            std::scoped_lock lock(impl_->mutex);
            impl_->keep(idle);
            kept = true;
        }
    } catch (...) {
        // Kept below as not kept: the block goes straight back to the device.
    }
    if (kept) {
        return;
    }
    if (idle.recorded != nullptr) {
        try {
            CudaEventPool::getInstance().releaseEvent(idle.recorded);
        } catch (...) {
            (void)cudaEventDestroy(idle.recorded);
        }
    }
    {
        std::scoped_lock lock(impl_->mutex);
        impl_->statistics.held_bytes -= block.bytes;
        ++impl_->statistics.freed;
    }
    // Without a record of its last user's work the block is only safe to free once that stream has finished.
    (void)cudaStreamSynchronize(block.stream);
    (void)cudaFree(block.pointer);
    (void)cudaGetLastError();
}

void CudaMemoryPool::trim()
{
    free_all(impl_->take_all_idle());
}

DevicePoolStatistics CudaMemoryPool::statistics() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->statistics;
}
}  // namespace halvex::cuda::data
