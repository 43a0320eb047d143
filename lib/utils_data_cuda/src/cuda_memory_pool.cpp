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

namespace halvex::cuda::data {
namespace {
constexpr std::uint64_t mebibyte = 1024ULL * 1024ULL;

[[noreturn]] void throw_shortage(std::uint64_t bytes) {
    log_error(wformat(translate("Not enough free VRAM left on CUDA device. Can't allocate {1} more bytes.")) % bytes,
              "vurex_libs");
    throw common::exception_cuda_memory_failure(translate("CUDA memory management error / not enough GPU memory"), 1);
}

/// Gives a block back to the device once the work queued on its stream has finished.
void free_block(const DeviceBlock& block) noexcept {
    (void)cudaStreamSynchronize(block.stream);
    (void)cudaFree(block.pointer);
    (void)cudaGetLastError();
    CudaStreamPool::getInstance().releaseStream(block.stream);
}

void free_blocks(const std::vector<DeviceBlock>& blocks) noexcept {
    for (const DeviceBlock& block : blocks) {
        free_block(block);
    }
}

/// The device's free memory, or nothing when the runtime cannot tell.
std::optional<std::uint64_t> free_device_bytes() {
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    if (cudaMemGetInfo(&free_bytes, &total_bytes) != cudaSuccess) {
        (void)cudaGetLastError();
        return std::nullopt;
    }
    return free_bytes;
}
}  // namespace

struct CudaMemoryPool::Impl {
    explicit Impl(std::uint64_t budget) : budget_bytes(budget) {}

    const std::uint64_t budget_bytes;
    mutable std::mutex mutex;    // guards idle and statistics
    std::list<DeviceBlock> idle; // oldest release first
    DevicePoolStatistics statistics;

    /// Takes idle blocks, oldest first, until `enough` holds or none is left. Needs the mutex.
    template <typename Enough>
    std::vector<DeviceBlock> take_idle_until(Enough enough) {
        std::vector<DeviceBlock> victims;
        while (!idle.empty() && !enough()) {
            victims.push_back(idle.front());
            idle.pop_front();
            statistics.held_bytes -= victims.back().bytes;
            statistics.idle_bytes -= victims.back().bytes;
            --statistics.idle_blocks;
            ++statistics.freed;
        }
        return victims;
    }
};

CudaMemoryPool& CudaMemoryPool::getInstance() {
    // The pools it relies on are built first, so they are destroyed after it at exit.
    (void)CudaStreamPool::getInstance();
    (void)CudaEventPool::getInstance();
    static CudaMemoryPool pool(static_cast<std::uint64_t>(std::max(
        0, common::settings_file::instance("").get(cuda_device_pool_budget_mib))) * mebibyte);
    return pool;
}

CudaMemoryPool::CudaMemoryPool(std::uint64_t budget_bytes) : impl_(std::make_unique<Impl>(budget_bytes)) {}

CudaMemoryPool::~CudaMemoryPool() {
    free_blocks({impl_->idle.begin(), impl_->idle.end()});
}

DeviceBlock CudaMemoryPool::acquire(std::uint64_t bytes, std::optional<cudaStream_t> stream) {
    std::vector<DeviceBlock> victims;
    std::optional<DeviceBlock> reused;
    {
        std::scoped_lock lock(impl_->mutex);
        auto& idle = impl_->idle;
        auto match = std::find_if(idle.begin(), idle.end(), [&](const DeviceBlock& block) {
            return block.bytes == bytes && stream && block.stream == *stream;
        });
        if (match == idle.end()) {
            match = std::find_if(idle.begin(), idle.end(),
                                 [&](const DeviceBlock& block) { return block.bytes == bytes; });
        }
        if (match != idle.end()) {
            reused = *match;
            idle.erase(match);
            impl_->statistics.idle_bytes -= reused->bytes;
            --impl_->statistics.idle_blocks;
            ++impl_->statistics.reused;
        }
    }
    if (reused) {
        DeviceBlock block = *reused;
        if (stream && *stream != block.stream) {
            // Work still queued on the last user's stream may touch the block: the new stream starts after it.
            try {
                MemoryCudaOptimized::wait_for_stream(*stream, block.stream);
            } catch (...) {
                release(block);
                throw;
            }
            block.stream = *stream;
        }
        return block;
    }
    {
        std::scoped_lock lock(impl_->mutex);
        const std::uint64_t budget = impl_->budget_bytes;
        victims = impl_->take_idle_until([&] { return impl_->statistics.held_bytes + bytes <= budget; });
    }
    free_blocks(victims);

    auto short_of_memory = [bytes] {
        const auto free_bytes = free_device_bytes();
        return free_bytes && *free_bytes < bytes;
    };
    if (short_of_memory()) {
        {
            std::scoped_lock lock(impl_->mutex);
            victims = impl_->take_idle_until([] { return false; });
        }
        free_blocks(victims);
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
        {
            std::scoped_lock lock(impl_->mutex);
            victims = impl_->take_idle_until([] { return false; });
        }
        free_blocks(victims);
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

void CudaMemoryPool::release(DeviceBlock block) noexcept {
    if (block.pointer == nullptr) {
        return;
    }
    {
        std::scoped_lock lock(impl_->mutex);
        try {
            impl_->idle.push_back(block);
            impl_->statistics.idle_bytes += block.bytes;
            ++impl_->statistics.idle_blocks;
            return;
        } catch (...) {
            // No room to keep it: it goes back to the device instead.
            impl_->statistics.held_bytes -= block.bytes;
            ++impl_->statistics.freed;
        }
    }
    free_block(block);
}

void CudaMemoryPool::trim() {
    std::vector<DeviceBlock> victims;
    {
        std::scoped_lock lock(impl_->mutex);
        victims = impl_->take_idle_until([] { return false; });
    }
    free_blocks(victims);
}

DevicePoolStatistics CudaMemoryPool::statistics() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->statistics;
}
}  // namespace halvex::cuda::data
