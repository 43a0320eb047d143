// Deferred work that runs only as its thread or the process ends, after the ending thread's thread_locals are gone:
// a per-thread stream drains when its thread ends, and a static destructor that synchronises (a memory pool freeing
// its blocks) runs what is still queued at exit.
#include <halvex_cuda/runtime.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>
#include <halvex_cuda/launch.hpp>

#include "test_support.hpp"

namespace {

using halvex_cuda::testing::kernel_fill;

/// Device memory of one fill-and-sum: count values, then the block sum of a barrier kernel over them.
struct fill_and_sum {
    static constexpr unsigned int count = 256;  // one block of each kernel: it runs on the thread running the work

    fill_and_sum()
    {
        (void)cudaMalloc(reinterpret_cast<void**>(&values), count * sizeof(std::uint32_t));
        (void)cudaMalloc(reinterpret_cast<void**>(&sum), sizeof(std::uint64_t));
    }

    /// Queues: every value = value, then the sum of the values by a kernel with barriers and dynamic shared memory.
    void queue(std::uint32_t value, cudaStream_t stream) const
    {
        (void)halvex_cuda::launch<kernel_fill>(1, count, 0, stream, values, value, count);
        halvex_cuda::testing::launch_block_sum_256(1, values, sum, count, stream);
    }

    /// The sum as it stands in device memory, after every stream has run its work.
    std::uint64_t result() const
    {
        std::uint64_t host = 0;
        (void)cudaDeviceSynchronize();
        (void)cudaMemcpy(&host, sum, sizeof(host), cudaMemcpyDeviceToHost);
        return host;
    }

    std::uint32_t* values = nullptr;
    std::uint64_t* sum = nullptr;
};

TEST(LateWork, PerThreadStreamRunsItsQueuedKernelsWhenItsThreadEnds)
{
    const fill_and_sum buffers;
    std::thread([&] {
        // The eager run makes the thread's stream before the state its kernels run in, so the stream (and its queue)
        // is destroyed after that state when the thread ends.
        buffers.queue(1, cudaStreamPerThread);
        halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
        buffers.queue(3, cudaStreamPerThread);
    }).join();
    EXPECT_EQ(buffers.result(), 3u * fill_and_sum::count);
}

TEST(LateWork, KernelsQueuedAtExitRunFromAStaticDestructorThatSynchronises)
{
    EXPECT_EXIT(
        {
            // Destroyed at exit after the main thread's thread_locals, as a memory pool is.
            static const struct exit_reader {
                ~exit_reader()
                {
                    std::fprintf(stderr, "sum at exit: %llu\n", static_cast<unsigned long long>(buffers.result()));
                }
                fill_and_sum buffers;
            } reader;
            reader.buffers.queue(1, nullptr);  // the main thread runs kernels before it exits
            halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
            reader.buffers.queue(3, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "sum at exit: 768\n");
}

}  // namespace
