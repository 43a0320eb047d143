/*
 * Checks when queued work runs and who sees its result, in eager mode and in deferred mode, where
 * work stays in its stream until something waits for it or polls. The tests fill or increment
 * device buffers through streams, often tied together by events, and read the values back: the
 * expected number shows that the work ran in time, the poison 0xffffffff of a fresh block that it
 * did not. Tests of deferred mode set it before they queue anything. Others cover the operation
 * log, destroyed handles and event timing.
 */
#include <halvex_cuda/runtime.hpp>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>
#include <halvex_cuda/launch.hpp>

#include "test_support.hpp"

namespace stream_test {
namespace {

using halvex_cuda::testing::DeviceBuffer;
using halvex_cuda::testing::kernel_fill;
using halvex_cuda::testing::kernel_increment;

// The launches below use 4 blocks of 256 threads, 1024 in all, which covers 1000 elements; a
// larger n than 1024 would need more blocks.
constexpr unsigned int n = 1000;

// Fixes the element count and the kind of wait, so the tests differ only in stream mode and in
// whether the consumer waits. The consumer adds one to what it reads: 42 means it saw the
// producer's 41.
std::vector<unsigned int> run_producer_consumer(bool with_wait)
{
    return halvex_cuda::testing::run_producer_consumer(n, with_wait, halvex_cuda::testing::host_wait::consumer_stream);
}

TEST(DeferredStreams, ConsumerWithoutWaitReadsUnproducedData)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    // The producer never ran when the consumer read: poison plus one wraps to 0.
    EXPECT_EQ(run_producer_consumer(false), std::vector<unsigned int>(n, 0u));
}

// The same run as without the wait, now with the event between the streams: running the consumer
// has to run the producer first, even though nothing else synchronises it.
TEST(DeferredStreams, ConsumerWaitingForTheProducersEventReadsItsResult)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    EXPECT_EQ(run_producer_consumer(true), std::vector<unsigned int>(n, 42u));
}

TEST(EagerStreams, WorkRunsWhenQueued)
{
    // The test sets no mode itself, so this also catches a deferred mode left over from another
    // test. In eager mode the producer has finished before the consumer is queued, so the absent
    // wait does no harm.
    EXPECT_EQ(halvex_cuda::current_stream_mode(), halvex_cuda::stream_mode::eager);
    EXPECT_EQ(run_producer_consumer(false), std::vector<unsigned int>(n, 42u));
}

TEST(DeferredStreams, NothingRunsUntilSomethingSynchronises)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t stream = nullptr;
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(event), cudaSuccess) << "an event never recorded is complete";
    std::atomic<int> calls{0};
    // The lambda captures nothing, so it converts to the plain function pointer the call takes;
    // the counter travels as the void pointer and has to live until the function has run.
    ASSERT_EQ(cudaLaunchHostFunc(
                  stream, [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); }, &calls),
              cudaSuccess);
    ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
    // The stream and the event are queried once each: polling again without progress would run the
    // host function, and the count below would no longer be 0.
    EXPECT_EQ(cudaStreamQuery(stream), cudaErrorNotReady);
    EXPECT_EQ(cudaEventQuery(event), cudaErrorNotReady);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "not ready is no error";
    EXPECT_EQ(calls.load(), 0);
    // The event was recorded behind the host function, so waiting for it runs that function first.
    // The record is also the last item queued, which is why the stream is complete afterwards.
    ASSERT_EQ(cudaEventSynchronize(event), cudaSuccess);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(cudaEventQuery(event), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
    cudaEventDestroy(event);
    cudaStreamDestroy(stream);
}

// A free waits for the queued work of a stream among idle ones (it may use the block), also of the legacy default
// stream, and, with nothing queued anywhere, frees at once.
TEST(DeferredStreams, FreeRunsTheWorkStillQueuedBesideIdleStreams)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    std::vector<cudaStream_t> streams(8);
    for (auto& stream : streams) {
        ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    }
    const auto count = [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); };
    std::atomic<int> calls{0};
    // The cast gives both list elements the same type, without which the initializer list could
    // not be deduced. One pass uses a created stream in the middle of seven idle ones, the other
    // the legacy default stream.
    for (cudaStream_t stream : {streams[5], static_cast<cudaStream_t>(nullptr)}) {
        void* block = nullptr;
        ASSERT_EQ(cudaMalloc(&block, 64), cudaSuccess);
        // The counter runs on across both passes, from 0 to 1 and then from 1 to 2, so each pass
        // compares with its own starting value.
        const int before = calls.load();
        ASSERT_EQ(cudaLaunchHostFunc(stream, count, &calls), cudaSuccess);
        EXPECT_EQ(calls.load(), before);
        // The host function never touches block, yet the free has to run it: it waits for queued
        // work without regard to what that work uses.
        ASSERT_EQ(cudaFree(block), cudaSuccess);
        EXPECT_EQ(calls.load(), before + 1);
        EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
    }
    // Both passes have drained their streams, so this free finds nothing to wait for.
    void* idle_block = nullptr;
    ASSERT_EQ(cudaMallocHost(&idle_block, 64), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(idle_block), cudaSuccess);
    for (cudaStream_t stream : streams) {
        cudaStreamDestroy(stream);
    }
}

TEST(DeferredStreams, ReusedEventIsCompleteOnlyWhenItsLatestRecordHasRun)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t first = nullptr;
    cudaStream_t second = nullptr;
    cudaStream_t waiting = nullptr;
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&first, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&second, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&waiting, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    DeviceBuffer a(n);
    DeviceBuffer b(n);
    DeviceBuffer c(n);

    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(4, 256, 0, first, a.get(), 1u, n)), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(event, first), cudaSuccess);
    // A wait binds to the recording the event holds at this moment, the one behind the fill of a.
    // Queued after the second record, it would wait for the fill of b instead.
    ASSERT_EQ(cudaStreamWaitEvent(waiting, event), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(event), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(event), cudaSuccess);

    // Reused for other work: pending again, and the earlier wait still refers to the first recording.
    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(4, 256, 0, second, b.get(), 2u, n)), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(event, second), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(event), cudaErrorNotReady);
    // Adds one to a and writes to c, so c becomes 2 from the 1 filled through first. If the wait
    // followed the event to its newer recording, this would also pull in the work of second.
    ASSERT_EQ((halvex_cuda::launch<kernel_increment>(4, 256, 0, waiting, a.get(), c.get(), n)), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(waiting), cudaSuccess);
    EXPECT_EQ(c.download(), std::vector<unsigned int>(n, 2u));
    // Still pending: neither synchronising waiting nor downloading c ran the fill on second, which
    // is a non-blocking stream.
    EXPECT_EQ(cudaEventQuery(event), cudaErrorNotReady);

    // Now the latest recording counts, so this runs the fill of b; with the record as its last
    // item, second is then complete.
    ASSERT_EQ(cudaEventSynchronize(event), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(second), cudaSuccess);
    EXPECT_EQ(b.download(), std::vector<unsigned int>(n, 2u));
    cudaEventDestroy(event);
    cudaStreamDestroy(first);
    cudaStreamDestroy(second);
    cudaStreamDestroy(waiting);
}

struct DefaultStreamCase {
    const char* name;
    unsigned int flags;
    unsigned int expected;  ///< what a blocking copy on the default stream reads
};

void PrintTo(const DefaultStreamCase& row, std::ostream* os)
{
    *os << row.name;
}

class DeferredDefaultStream : public ::testing::TestWithParam<DefaultStreamCase> {};

TEST_P(DeferredDefaultStream, BlockingCopyWaitsForBlockingStreamsOnly)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, GetParam().flags), cudaSuccess);
    // 99 is neither of the two flag values used, so a call that left the variable alone would fail
    // the comparison.
    unsigned int flags = 99;
    ASSERT_EQ(cudaStreamGetFlags(stream, &flags), cudaSuccess);
    EXPECT_EQ(flags, GetParam().flags);
    DeviceBuffer buffer(n);
    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(4, 256, 0, stream, buffer.get(), 5u, n)), cudaSuccess);
    std::vector<unsigned int> host(n);
    // The copy goes through the legacy default stream, which waits for blocking streams only. The
    // blocking row therefore runs the fill and reads 5; the non-blocking row reads poison while
    // the fill is still queued.
    ASSERT_EQ(cudaMemcpy(host.data(), buffer.get(), n * sizeof(unsigned int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(host, std::vector<unsigned int>(n, GetParam().expected));
    cudaStreamDestroy(stream);
}

INSTANTIATE_TEST_SUITE_P(Flags, DeferredDefaultStream,
                         ::testing::Values(DefaultStreamCase{"blocking", cudaStreamDefault, 5u},
                                           DefaultStreamCase{"non_blocking", cudaStreamNonBlocking, 0xffffffffu}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DeferredStreams, PerThreadStreamIsEachHostThreadsOwnBlockingStream)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    DeviceBuffer mine(n);
    DeviceBuffer theirs(n);
    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(4, 256, 0, cudaStreamPerThread, mine.get(), 1u, n)), cudaSuccess);
    // The temporary thread is joined in the same statement, so its work is over before the checks
    // below and the reference to theirs stays valid. cudaStreamPerThread names a different stream
    // inside it than outside.
    std::jthread([&theirs] {
        EXPECT_EQ((halvex_cuda::launch<kernel_fill>(4, 256, 0, cudaStreamPerThread, theirs.get(), 2u, n)), cudaSuccess);
        EXPECT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
    }).join();
    // The other thread synchronised its own stream, not this thread's.
    EXPECT_EQ(cudaStreamQuery(cudaStreamPerThread), cudaErrorNotReady);
    // Downloads come after the query above, because a blocking copy would run this thread's
    // pending fill too and the stream would no longer be unfinished.
    EXPECT_EQ(theirs.download(), std::vector<unsigned int>(n, 2u));
    // A blocking copy on the legacy default stream waits for this blocking stream.
    EXPECT_EQ(mine.download(), std::vector<unsigned int>(n, 1u));
    unsigned int flags = 99;
    EXPECT_EQ(cudaStreamGetFlags(cudaStreamPerThread, &flags), cudaSuccess);
    EXPECT_EQ(flags, cudaStreamDefault);
    // The handle stands for a built-in stream that no caller created, so destroying it is refused.
    EXPECT_EQ(cudaStreamDestroy(cudaStreamPerThread), cudaErrorInvalidResourceHandle);
}

TEST(OperationLog, ListsEachStreamsWorkInQueueOrderAndDeviceBytesCanBeSeenWithoutWaiting)
{
    using halvex_cuda::operation_kind;
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t first = nullptr;
    cudaStream_t second = nullptr;
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&first, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&second, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    EXPECT_TRUE(halvex_cuda::stream_operations(first).empty());

    unsigned int* block = nullptr;
    // The pointer is usable for queuing at once, although the allocation itself is logged as an
    // operation of first.
    ASSERT_EQ(cudaMallocAsync(reinterpret_cast<void**>(&block), n * sizeof(unsigned int), first), cudaSuccess);
    ASSERT_EQ(cudaMemsetAsync(block, 0, n * sizeof(unsigned int), first), cudaSuccess);
    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(4, 256, 0, first, block, 6u, n)), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(event, first), cudaSuccess);
    // This wait puts everything later on second, the copy and the free, behind the fill with 6 on
    // first.
    ASSERT_EQ(cudaStreamWaitEvent(second, event, 0), cudaSuccess);
    std::vector<unsigned int> host(n);
    // Nothing has run: the block still holds the poison of a fresh allocation.
    unsigned int seen = 0;
    // Peeking reads without running anything. Had the memset or the kernel run, it would show 0 or
    // 6.
    ASSERT_TRUE(halvex_cuda::peek_device_bytes(&seen, block, sizeof seen));
    EXPECT_EQ(seen, 0xffffffffu);
    // A host address is no device memory, so the peek reports false.
    EXPECT_FALSE(halvex_cuda::peek_device_bytes(&seen, host.data(), sizeof seen));
    // Into pageable memory the copy returns once it has run, and with it everything it depends on.
    ASSERT_EQ(cudaMemcpyAsync(host.data(), block, sizeof(unsigned int), cudaMemcpyDeviceToHost, second), cudaSuccess);
    // The free is queued behind the copy on the same stream, so the block outlives its last use.
    ASSERT_EQ(cudaFreeAsync(block, second), cudaSuccess);

    std::vector<operation_kind> kinds;
    // The copy has already run the work of first, yet its operations are still listed: the log
    // keeps what was queued, not only what is pending.
    for (const auto& op : halvex_cuda::stream_operations(first)) {
        kinds.push_back(op.kind);
    }
    EXPECT_EQ(kinds, (std::vector<operation_kind>{operation_kind::allocation, operation_kind::fill,
                                                  operation_kind::kernel, operation_kind::event_record}));
    // Index 2 is the kernel in the order checked just above. The test looks for the kernel's name
    // inside the logged one and does not fix the full spelling.
    EXPECT_NE(halvex_cuda::stream_operations(first)[2].name.find("kernel_fill"), std::string::npos);
    kinds.clear();
    for (const auto& op : halvex_cuda::stream_operations(second)) {
        kinds.push_back(op.kind);
    }
    // The wait and the free are logged like the copy, each in the stream it was queued on, not in
    // that of the event or of the allocation.
    EXPECT_EQ(kinds,
              (std::vector<operation_kind>{operation_kind::event_wait, operation_kind::copy, operation_kind::free}));
    EXPECT_EQ(halvex_cuda::count_operations(first, operation_kind::kernel), 1u);

    ASSERT_EQ(cudaStreamSynchronize(second), cudaSuccess);
    EXPECT_EQ(host[0], 6u);
    cudaEventDestroy(event);
    cudaStreamDestroy(first);
    cudaStreamDestroy(second);
}

TEST(Streams, DestroyedHandlesAreRejected)
{
    cudaStream_t stream = nullptr;
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    ASSERT_EQ(cudaEventDestroy(event), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(event, nullptr), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(event), cudaErrorInvalidResourceHandle);
    // All three refused calls return the same code, so the check holds whichever of them the last
    // error comes from.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
}

// No mode is set, so the records run as they are queued and the times can be read without
// synchronising.
TEST(Streams, ElapsedTimeNeedsTimingEventsThatHaveRun)
{
    cudaEvent_t start = nullptr;
    cudaEvent_t stop = nullptr;
    cudaEvent_t untimed = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(start, nullptr), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(stop, nullptr), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(untimed, nullptr), cudaSuccess);
    // A negative start value shows whether the call wrote a result. Zero is accepted, since two
    // records in a row may carry the same time.
    float ms = -1.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 0.0f);
    // The event has been recorded like the others, so its disabled timing is the only reason for
    // the refusal.
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, untimed), cudaErrorInvalidResourceHandle);
    cudaEventDestroy(start);
    cudaEventDestroy(stop);
    cudaEventDestroy(untimed);
}

/// Several host threads pass work along a ring of streams, each waiting for its neighbour's event; deferred,
/// so the work runs on whichever thread synchronises.
TEST(DeferredStreams, HostThreadsChainingStreamsThroughEventsSeeEveryStep)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    constexpr int steps = 6;
    std::vector<cudaStream_t> streams(steps);
    std::vector<cudaEvent_t> events(steps);
    for (int i = 0; i < steps; ++i) {
        ASSERT_EQ(cudaStreamCreateWithFlags(&streams[i], cudaStreamNonBlocking), cudaSuccess);
        ASSERT_EQ(cudaEventCreate(&events[i]), cudaSuccess);
    }
    DeviceBuffer buffer(n);
    // The zeros are queued on streams[0] ahead of the first increment, so stream order alone gives
    // step 0 its starting value.
    ASSERT_EQ(cudaMemsetAsync(buffer.get(), 0, n * sizeof(unsigned int), streams[0]), cudaSuccess);
    // Each step increments in place after waiting for the previous step; queued from several threads in order.
    for (int i = 0; i < steps; ++i) {
        // The temporary thread joins at the end of the statement, so the steps are queued strictly
        // one after another. That order matters: a wait on an event not yet recorded would wait
        // for nothing, and the chain would break.
        std::jthread([&, i] {
            if (i > 0) {
                cudaStreamWaitEvent(streams[i], events[i - 1], 0);
            }
            halvex_cuda::launch<kernel_increment>(4, 256, 0, streams[i], buffer.get(), buffer.get(), n);
            cudaEventRecord(events[i], streams[i]);
        });
    }
    std::vector<std::jthread> synchronisers;
    // The last stream is synchronised first, and it needs all six steps; the other threads ask for
    // shorter parts of the same chain at the same time. A step run twice or skipped would change
    // the final sum.
    for (int i = steps - 1; i >= 0; --i) {
        synchronisers.emplace_back([&, i] { cudaStreamSynchronize(streams[i]); });
    }
    // Clearing joins the threads. The streams are non-blocking, so the download would not wait for
    // them by itself.
    synchronisers.clear();
    // Six increments from 0 give 6 in each element.
    EXPECT_EQ(buffer.download(), std::vector<unsigned int>(n, steps));
    for (int i = 0; i < steps; ++i) {
        cudaEventDestroy(events[i]);
        cudaStreamDestroy(streams[i]);
    }
}

/// Polling code must not spin forever in deferred mode: a query that finds no progress since the last one runs the
/// next piece of work.
TEST(DeferredStreams, PollingTheStreamOrAnEventMakesProgress)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t stream = nullptr;
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    DeviceBuffer buffer(n);
    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(4, 256, 0, stream, buffer.get(), 1u, n)), cudaSuccess);
    ASSERT_EQ((halvex_cuda::launch<kernel_increment>(4, 256, 0, stream, buffer.get(), buffer.get(), n)), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
    // The queue now takes the buffer to 1, then 2, past the event, then to 3, so the value read
    // tells how far the stream has run.
    ASSERT_EQ((halvex_cuda::launch<kernel_increment>(4, 256, 0, stream, buffer.get(), buffer.get(), n)), cudaSuccess);
    int polls = 0;
    // The limit of 100 turns polling without progress into a failed check where it would otherwise
    // hang.
    while (cudaEventQuery(event) == cudaErrorNotReady && polls < 100) {
        ++polls;
    }
    EXPECT_LT(polls, 100);
    unsigned int seen = 0;
    // Peeking is needed here: the stream is a blocking one, so a download would run the last
    // increment and read 3.
    ASSERT_TRUE(halvex_cuda::peek_device_bytes(&seen, buffer.get(), sizeof seen));
    EXPECT_EQ(seen, 2u) << "the work after the event has not run";
    polls = 0;
    while (cudaStreamQuery(stream) == cudaErrorNotReady && polls < 100) {
        ++polls;
    }
    EXPECT_LT(polls, 100);
    EXPECT_EQ(buffer.download(), std::vector<unsigned int>(n, 3u));
    // Every poll that returned not ready must have left the last error untouched.
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    cudaEventDestroy(event);
    cudaStreamDestroy(stream);
}

}  // namespace
}  // namespace stream_test
