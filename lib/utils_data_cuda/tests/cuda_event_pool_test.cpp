/*
 * Exercises the process-wide event pool, where a released event passes through a worker that waits
 * for the recorded work before the event becomes free again. Tests that look at free events or
 * counts therefore call wait_idle first. Deferred streams and forced creation failures make
 * orderings and errors repeatable that would otherwise depend on chance.
 */
#include <halvex/cuda/data/cuda_event_pool.hpp>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "gpu_test_support.hpp"

namespace {
using halvex::cuda::data::CudaEventPool;
using halvex::cuda::data::MemoryCudaOptimized;
using namespace halvex::cuda::data::testing;

constexpr auto patience = std::chrono::seconds(30);

// Runs as a queued host function; the atomic behind the pointer must outlive that work.
void set_flag(void* flag)
{
    static_cast<std::atomic<bool>*>(flag)->store(true);
}

class CudaEventPoolTest : public GpuRoute {};

TEST_F(CudaEventPoolTest, HandedBackEventIsReusedOnlyAfterItsWorkCompleted)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    std::atomic<bool> done{false};
    ASSERT_EQ(cudaLaunchHostFunc(stream, &set_flag, &done), cudaSuccess);

    auto& pool = CudaEventPool::getInstance();
    const cudaEvent_t event = pool.getEvent();
    ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
    ASSERT_FALSE(done.load()) << "deferred work runs only when something waits for it";
    pool.releaseEvent(event);
    const cudaEvent_t next = pool.getEvent();
    // The pool may hand out a different event, which is fine; the same one may come back only once
    // its recorded work has run.
    if (next == event) {
        EXPECT_TRUE(done.load());
    }
    pool.releaseEvent(next);

    ASSERT_TRUE(pool.wait_idle(patience));
    EXPECT_TRUE(done.load()) << "the worker waited for the recorded work";
    EXPECT_EQ(cudaEventQuery(event), cudaSuccess);
}

TEST_F(CudaEventPoolTest, FreeEventsAreHandedOutOldestFirst)
{
    auto& pool = CudaEventPool::getInstance();
    const cudaEvent_t first = pool.getEvent();
    const cudaEvent_t second = pool.getEvent();
    ASSERT_NE(first, second);
    pool.releaseEvent(first);
    pool.releaseEvent(second);
    ASSERT_TRUE(pool.wait_idle(patience));
    // The order shows only if no older event is free, as that one would come out ahead of these
    // two.
    EXPECT_EQ(pool.getEvent(), first);
    EXPECT_EQ(pool.getEvent(), second);
}

TEST_F(CudaEventPoolTest, CreationIsRetriedUntilItSucceeds)
{
    // Five creations fail, so getEvent must keep trying instead of reporting the first failure.
    halvex_cuda::fail_event_creation(5);
    auto& pool = CudaEventPool::getInstance();
    const cudaEvent_t event = pool.getEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(cudaEventRecord(event, nullptr), cudaSuccess);
    pool.releaseEvent(event);
}

TEST_F(CudaEventPoolTest, CreationThatNeverSucceedsThrowsInsteadOfHanging)
{
    // Far more failures than the pool is willing to retry, so the call has to give up.
    halvex_cuda::fail_event_creation(1000000);
    EXPECT_THROW(CudaEventPool::getInstance().getEvent(), halvex::common::exception_cuda_general_failure);
}

// How many events the threads share depends on how fast the pool's worker recycles them, so only the loss of an
// event is checked here; reuse itself is checked above.
TEST_F(CudaEventPoolTest, ManyThreadsWaitingOnStreamsLoseNoEvent)
{
    constexpr int threads = 4;
    constexpr int rounds = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([] {
            cudaStream_t a = nullptr;
            cudaStream_t b = nullptr;
            EXPECT_EQ(cudaStreamCreate(&a), cudaSuccess);
            EXPECT_EQ(cudaStreamCreate(&b), cudaSuccess);
            for (int round = 0; round < rounds; ++round) {
                // The two streams differ, so each round takes an event and hands it back: 4
                // threads of 200 rounds make 800 uses.
                MemoryCudaOptimized::wait_for_stream(a, b);
            }
            EXPECT_EQ(cudaStreamSynchronize(a), cudaSuccess);
            EXPECT_EQ(cudaStreamDestroy(a), cudaSuccess);
            EXPECT_EQ(cudaStreamDestroy(b), cudaSuccess);
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    auto& pool = CudaEventPool::getInstance();
    // Released events may still be with the worker, so the counts are read once it is idle.
    ASSERT_TRUE(pool.wait_idle(patience));
    EXPECT_GE(pool.free_count(), 1U);
    EXPECT_EQ(pool.dropped_count(), 0U);
}
}  // namespace
