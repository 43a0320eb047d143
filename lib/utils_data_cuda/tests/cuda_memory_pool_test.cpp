/*
 * Checks the device pool and the pinned host pool: idle blocks are reused at exactly the same
 * size, freed when the budget or the memory runs short, and handed on with regard to work still
 * queued on their last stream. Apart from the process-wide case, each test builds its own pool, so
 * the statistics show that test alone. Forced failures and deferred streams bring about the
 * shortages and pending work.
 */
#include <halvex/cuda/data/cuda_memory_pool.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/data/cuda_host_memory_pool.hpp>
#include <halvex/cuda/data/cuda_stream_pool.hpp>

#include "gpu_test_support.hpp"

namespace cuda_memory_pool_test {
namespace {
using halvex::cuda::data::CudaHostMemoryPool;
using halvex::cuda::data::CudaMemoryPool;
using halvex::cuda::data::DeviceBlock;
using namespace halvex::cuda::data::testing;

constexpr std::uint64_t mib = 1024 * 1024;
// 1 GiB, far above the few MiB these tests hold, so where it is used the budget is no reason to
// free a block.
constexpr std::uint64_t large_budget = 1024 * mib;

// Collects error records, to see the shortage message.
class ErrorSink : public halvex::common::sink {
public:
    // The logger takes ownership of the sink, so the texts live in a shared vector that the test
    // can still read.
    explicit ErrorSink(std::shared_ptr<std::vector<std::string>> texts) : texts_(std::move(texts)) {}
    std::string get_name() const override { return "errors"; }
    void log(const std::string& text, halvex::common::level) override { texts_->push_back(text); }
    void log(const halvex::wformat& format, halvex::common::level, const std::string&) override
    {
        // Keeps the untranslated text, so expected strings do not depend on the language in use.
        texts_->push_back(halvex::get_msgid(format));
    }
    void log(const halvex::wmessage& message, halvex::common::level, const std::string&) override
    {
        texts_->push_back(halvex::get_msgid(message));
    }

private:
    std::shared_ptr<std::vector<std::string>> texts_;
};

class CudaMemoryPoolTest : public GpuRoute {};

TEST_F(CudaMemoryPoolTest, ReusesOnlyAFreeBlockOfExactlyTheRequestedSize)
{
    CudaMemoryPool pool(large_budget);
    const DeviceBlock first = pool.acquire(4096, std::nullopt);
    EXPECT_NE(first.pointer, nullptr);
    EXPECT_NE(first.stream, nullptr) << "a block without a stream brings one";
    pool.release(first);
    // One byte more must not be served from the idle 4096-byte block. Sizes are booked without
    // rounding, so the pool then holds 4096 + 4097 = 8193 bytes.
    const DeviceBlock larger = pool.acquire(4097, std::nullopt);
    EXPECT_NE(larger.pointer, first.pointer);
    const DeviceBlock again = pool.acquire(4096, std::nullopt);
    EXPECT_EQ(again.pointer, first.pointer);
    EXPECT_EQ(again.stream, first.stream) << "a request without a stream adopts the block's last stream";
    const auto statistics = pool.statistics();
    EXPECT_EQ(statistics.allocated, 2U);
    EXPECT_EQ(statistics.reused, 1U);
    EXPECT_EQ(statistics.held_bytes, 4096U + 4097U);
    pool.release(again);
    pool.release(larger);
}

TEST_F(CudaMemoryPoolTest, ZeroBytesStillGiveAValidBlock)
{
    CudaMemoryPool pool(large_budget);
    const DeviceBlock block = pool.acquire(0, std::nullopt);
    EXPECT_NE(block.pointer, nullptr);
    pool.release(block);
}

TEST_F(CudaMemoryPoolTest, IdleBlocksGoBackWhenTheBudgetRequiresIt)
{
    CudaMemoryPool pool(3 * mib);
    // Device memory may be in use outside this pool, so the later check is relative to this value.
    const auto in_use_before = halvex_cuda::device_memory_in_use();
    pool.release(pool.acquire(2 * mib, std::nullopt));
    EXPECT_EQ(pool.statistics().idle_blocks, 1U);
    const DeviceBlock other = pool.acquire(1536 * 1024, std::nullopt);  // 2 MiB + 1.5 MiB would pass 3 MiB
    const auto statistics = pool.statistics();
    EXPECT_EQ(statistics.freed, 1U);
    EXPECT_EQ(statistics.idle_blocks, 0U);
    EXPECT_EQ(statistics.held_bytes, 1536U * 1024U);
    EXPECT_EQ(halvex_cuda::device_memory_in_use(), in_use_before + 1536 * 1024);
    pool.release(other);
}

TEST_F(CudaMemoryPoolTest, ShortDeviceMemoryFreesIdleBlocksFirst)
{
    CudaMemoryPool pool(large_budget);
    pool.release(pool.acquire(3 * mib, std::nullopt));
    // The budget has ample room, so the shortage alone forces the free: 2 MiB plus the returned 3
    // MiB cover the 4 MiB request.
    halvex_cuda::set_free_memory(2 * mib);  // the idle block's 3 MiB come back when it is freed
    const DeviceBlock block = pool.acquire(4 * mib, std::nullopt);
    EXPECT_NE(block.pointer, nullptr);
    EXPECT_EQ(pool.statistics().freed, 1U);
    pool.release(block);
}

TEST_F(CudaMemoryPoolTest, ShortageIsLoggedAndThrown)
{
    auto errors = std::make_shared<std::vector<std::string>>();
    halvex::get_logger()->add_sink(std::make_unique<ErrorSink>(errors));
    CudaMemoryPool pool(large_budget);
    // This pool has no idle block, so the missing memory cannot be made up by freeing.
    halvex_cuda::set_free_memory(mib);
    try {
        (void)pool.acquire(2 * mib, std::nullopt);
        ADD_FAILURE() << "a request beyond the free memory must fail";
    } catch (const halvex::common::exception_cuda_memory_failure& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), "CUDA memory management error / not enough GPU memory");
    }
    ASSERT_FALSE(errors->empty());
    // 2 MiB is 2 * 1048576 = 2097152: the message gives the whole request, not the part that is
    // missing.
    EXPECT_EQ(errors->back(), "Not enough free VRAM left on CUDA device. Can't allocate 2097152 more bytes.");
    // A failed request must leave nothing booked.
    EXPECT_EQ(pool.statistics().held_bytes, 0U);
}

TEST_F(CudaMemoryPoolTest, FailedAllocationIsRetriedAfterFreeingIdleBlocks)
{
    CudaMemoryPool pool(large_budget);
    pool.release(pool.acquire(mib, std::nullopt));
    // The first try fails, the idle 1 MiB block is freed, and the next try succeeds.
    halvex_cuda::fail_device_allocations(1);
    const DeviceBlock block = pool.acquire(2 * mib, std::nullopt);
    EXPECT_NE(block.pointer, nullptr);
    EXPECT_EQ(pool.statistics().freed, 1U);
    pool.release(block);
}

TEST_F(CudaMemoryPoolTest, AllocationThatKeepsFailingIsAShortage)
{
    CudaMemoryPool pool(large_budget);
    // Enough failures for a first try and a retry; the result must be the memory exception, not a
    // null block.
    halvex_cuda::fail_device_allocations(2);
    EXPECT_THROW((void)pool.acquire(mib, std::nullopt), halvex::common::exception_cuda_memory_failure);
}

TEST_F(CudaMemoryPoolTest, GivenStreamWaitsForTheLastUserOfAReusedBlock)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    CudaMemoryPool pool(large_budget);
    cudaStream_t last_user = nullptr;
    cudaStream_t next_user = nullptr;
    ASSERT_EQ(cudaStreamCreate(&last_user), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&next_user), cudaSuccess);
    DeviceBlock block = pool.acquire(256, last_user);
    EXPECT_EQ(block.stream, last_user);
    fill(block.pointer, 256, 1, last_user);
    pool.release(block);  // the fill is still queued

    block = pool.acquire(256, next_user);
    EXPECT_EQ(block.stream, next_user);
    // Whether the last user's work is still queued here is not checked: the event pool's worker may already have
    // run it while it waited for a handed-back event.
    fill(block.pointer, 256, 2, next_user);
    // Waits on next_user alone, so the query below tells whether last_user's fill was finished
    // without the test waiting for it.
    ASSERT_EQ(cudaStreamSynchronize(next_user), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(last_user), cudaSuccess) << "the next user's work ran after the last user's";
    // Had the fills run in the other order, the bytes would be 1.
    EXPECT_EQ(read_device(block.pointer, 256), std::vector<std::uint8_t>(256, 2));
    pool.release(block);
}

TEST_F(CudaMemoryPoolTest, BlockReleasedWithACallersStreamOutlivesThatStream)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    CudaMemoryPool pool(large_budget);
    cudaStream_t callers = nullptr;
    ASSERT_EQ(cudaStreamCreate(&callers), cudaSuccess);
    DeviceBlock block = pool.acquire(256, callers);
    fill(block.pointer, 256, 1, callers);
    pool.release(block);
    ASSERT_EQ(cudaStreamDestroy(callers), cudaSuccess);  // allowed: no buffer uses it any more

    // The stream the block was released with is gone, so the pool has to supply one from
    // CudaStreamPool instead.
    block = pool.acquire(256, std::nullopt);
    EXPECT_TRUE(halvex::cuda::data::CudaStreamPool::getInstance().owns(block.stream))
        << "only streams that live until exit are handed on";
    fill(block.pointer, 256, 2, block.stream);
    ASSERT_EQ(cudaStreamSynchronize(block.stream), cudaSuccess);
    // Lets any leftover work finish too, so a late fill with 1 would show in the bytes read next.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(read_device(block.pointer, 256), std::vector<std::uint8_t>(256, 2));
    pool.release(block);
}

TEST_F(CudaMemoryPoolTest, ProcessWidePoolReadsItsBudget)
{
    auto& pool = CudaMemoryPool::getInstance();
    EXPECT_EQ(&pool, &CudaMemoryPool::getInstance());
    const DeviceBlock block = pool.acquire(64, std::nullopt);
    pool.release(block);
    // The pool is shared by the whole process, so 1 holds as long as no other user has left a
    // block idle in it.
    EXPECT_EQ(pool.statistics().idle_blocks, 1U);
}

// Marks queued work as run; the atomic must stay alive until the stream has called this.
void set_flag(void* flag)
{
    static_cast<std::atomic<bool>*>(flag)->store(true);
}

class CudaHostMemoryPoolTest : public GpuRoute {};

TEST_F(CudaHostMemoryPoolTest, ReusesExactSizesAndWaitsForPendingCopies)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    CudaHostMemoryPool pool(large_budget);
    void* block = pool.acquire(512);
    ASSERT_NE(block, nullptr);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    std::atomic<bool> copied{false};
    ASSERT_EQ(cudaLaunchHostFunc(stream, &set_flag, &copied), cudaSuccess);  // stands for a copy still queued
    pool.release(block, 512, stream);

    // A request of another size must neither take the block nor wait for its stream, so the flag
    // is still false.
    void* other = pool.acquire(513);
    EXPECT_NE(other, block);
    EXPECT_FALSE(copied.load());
    void* again = pool.acquire(512);
    EXPECT_EQ(again, block);
    EXPECT_TRUE(copied.load()) << "a block is handed out only after the copies that may use it";
    // No stream is passed, because acquiring the block has already waited for its one pending
    // copy.
    pool.release(again, 512, std::nullopt);
    pool.release(other, 513, std::nullopt);
    EXPECT_EQ(pool.statistics().reused, 1U);
}

TEST_F(CudaHostMemoryPoolTest, IdleBlocksGoBackWhenTheBudgetRequiresIt)
{
    CudaHostMemoryPool pool(1000);
    // 800 idle plus 300 wanted is 1100, above the budget of 1000, so the idle block goes and 300
    // bytes remain held.
    pool.release(pool.acquire(800), 800, std::nullopt);
    void* block = pool.acquire(300);
    EXPECT_EQ(pool.statistics().freed, 1U);
    EXPECT_EQ(pool.statistics().held_bytes, 300U);
    pool.release(block, 300, std::nullopt);
}

TEST_F(CudaHostMemoryPoolTest, FailedPinnedAllocationIsRetriedAfterFreeingIdleBlocks)
{
    CudaHostMemoryPool pool(large_budget);
    pool.release(pool.acquire(100), 100, std::nullopt);
    halvex_cuda::fail_host_allocations(1);
    void* block = pool.acquire(200);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(pool.statistics().freed, 1U);
    pool.release(block, 200, std::nullopt);
    // The 200-byte block is idle by now, yet the retry fails as well. The host pool reports this
    // as a general failure, whereas the device pool throws a memory failure.
    halvex_cuda::fail_host_allocations(2);
    EXPECT_THROW((void)pool.acquire(300), halvex::common::exception_cuda_general_failure);
}
}  // namespace
}  // namespace cuda_memory_pool_test
