/*
 * Checks the wait that makes one stream's later work follow what another stream has queued. A
 * producer and a consumer on separate streams show the effect on real bytes, first without the
 * wait and then with it. Further tests cover a stream waiting for itself and failures of the two
 * CUDA event calls, where the event must still return to its pool.
 */
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/cuda_event_pool.hpp>

#include "gpu_test_support.hpp"

namespace {
using halvex::cuda::data::CudaEventPool;
using halvex::cuda::data::MemoryCudaOptimized;
using namespace halvex::cuda::data::testing;

constexpr std::size_t count = 300;

/// A producer fills a buffer on one stream, a consumer copies it on another, and the host reads the copy after
/// waiting for the consumer's stream only.
std::vector<std::uint8_t> produce_and_consume(bool order_streams)
{
    // The checks here are EXPECT, since gtest's fatal ASSERT macros cannot be used in a function
    // that returns a value.
    cudaStream_t producer = nullptr;
    cudaStream_t consumer = nullptr;
    EXPECT_EQ(cudaStreamCreate(&producer), cudaSuccess);
    EXPECT_EQ(cudaStreamCreate(&consumer), cudaSuccess);
    void* produced = nullptr;
    void* consumed = nullptr;
    EXPECT_EQ(cudaMalloc(&produced, count), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&consumed, count), cudaSuccess);
    // Known zeros in both buffers ensure that a consumer running too early yields something other
    // than 7.
    EXPECT_EQ(cudaMemset(produced, 0, count), cudaSuccess);
    EXPECT_EQ(cudaMemset(consumed, 0, count), cudaSuccess);

    fill(produced, count, 7, producer);
    if (order_streams) {
        MemoryCudaOptimized::wait_for_stream(consumer, producer);
    }
    copy(produced, consumed, count, consumer);
    // Waits for the consumer alone; the producer's fill is covered only if the consumer's stream
    // was made to wait for it.
    EXPECT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);
    std::vector<std::uint8_t> result(count);
    EXPECT_EQ(cudaMemcpyAsync(result.data(), consumed, count, cudaMemcpyDeviceToHost, consumer), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);

    // Without the ordering the producer may still have its fill queued, so the whole device is
    // drained before the buffers are freed.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaFree(produced), cudaSuccess);
    EXPECT_EQ(cudaFree(consumed), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(producer), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(consumer), cudaSuccess);
    return result;
}

class StreamWait : public GpuRoute {};

TEST_F(StreamWait, DeferredModeCatchesAConsumerThatDoesNotWait)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    // The control for the next test: it proves that a missing wait is visible in this mode,
    // without which a correct result would say little.
    EXPECT_NE(produce_and_consume(false), std::vector<std::uint8_t>(count, 7));
}

TEST_F(StreamWait, ConsumerRunsAfterTheProducerItWaitsFor)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    EXPECT_EQ(produce_and_consume(true), std::vector<std::uint8_t>(count, 7));
}

TEST_F(StreamWait, SameStreamTakesNoEventAndQueuesNothing)
{
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    // With both calls set to fail, any attempt to record or wait would throw; the empty free list
    // shows that no event passed through the pool.
    halvex_cuda::fail_call("cudaEventRecord", cudaErrorUnknown);
    halvex_cuda::fail_call("cudaStreamWaitEvent", cudaErrorUnknown);
    EXPECT_NO_THROW(MemoryCudaOptimized::wait_for_stream(stream, stream));
    EXPECT_EQ(CudaEventPool::getInstance().free_count(), 0U);
}

// One failure case: the test name suffix, the CUDA call to fail, and the position text expected in
// the error report.
struct FailingCall {
    const char* name;
    const char* call;
    const char* position;
};

class StreamWaitFailure : public GpuRoute, public ::testing::WithParamInterface<FailingCall> {};

TEST_P(StreamWaitFailure, ThrowsReportsItsPositionAndHandsTheEventBack)
{
    cudaStream_t a = nullptr;
    cudaStream_t b = nullptr;
    ASSERT_EQ(cudaStreamCreate(&a), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&b), cudaSuccess);
    // The first wait has to use up this failure, because the last line expects the same two
    // streams to work again.
    halvex_cuda::fail_call(GetParam().call, cudaErrorInvalidResourceHandle, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(MemoryCudaOptimized::wait_for_stream(a, b), halvex::common::exception_cuda_general_failure);
    const std::string report = ::testing::internal::GetCapturedStderr();
    // The trailing newline pins the whole position, so an expected 123 does not match a reported
    // 1234.
    EXPECT_NE(report.find(std::string("lib/utils_data_cuda/include/halvex/cuda/data/MemoryCudaOptimized ") +
                          GetParam().position + "\n"),
              std::string::npos)
        << report;
    auto& pool = CudaEventPool::getInstance();
    // The free count is read only once the pool is idle, as an event still on its way back would
    // be missed; the time limit keeps a lost one from hanging the test.
    ASSERT_TRUE(pool.wait_idle(std::chrono::seconds(30)));
    EXPECT_EQ(pool.free_count(), 1U) << "the event of a failed wait is not lost";
    EXPECT_NO_THROW(MemoryCudaOptimized::wait_for_stream(a, b));
}

INSTANTIATE_TEST_SUITE_P(Calls, StreamWaitFailure,
                         ::testing::Values(FailingCall{"record", "cudaEventRecord", "123"},
                                           FailingCall{"wait", "cudaStreamWaitEvent", "124"}),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace
