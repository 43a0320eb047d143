/*
 * Checks how launches turn a grid, a block shape, shared memory and arguments into running
 * threads, and how they refuse bad requests. Kernels start in three ways: through
 * halvex_cuda::launch, which returns the status; through helpers that return nothing, so that a
 * refusal shows in the last error slot; and through a pushed configuration taken back by a launch
 * entry. Accepted launches are judged by what they wrote, rejected ones also by their status and
 * by memory left alone.
 */
#include <halvex_cuda/launch.hpp>

#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>

#include "test_support.hpp"

namespace {

using halvex_cuda::testing::DeviceBuffer;
using halvex_cuda::testing::kernel_early_exit;
using halvex_cuda::testing::kernel_fill;
using halvex_cuda::testing::kernel_positions;
using halvex_cuda::testing::kernel_split_barriers;
using halvex_cuda::testing::kernel_undeclared_barrier;

TEST(CooperativeLaunch, SharedMemoryTreeReductionGivesTheExactSum)
{
    // 16 blocks of 512 threads make 8192 threads, and 200003 = 24 * 8192 + 3395, so the elements
    // cannot be shared out evenly and an error at the tail would change the sum.
    constexpr unsigned int n = 200003;  // not a multiple of the grid width
    constexpr unsigned int blocks = 16;
    std::vector<std::uint32_t> host(n);
    // The fixed seed gives the same input on every run.
    std::mt19937 random(7);
    for (auto& v : host) {
        v = random();
    }
    std::uint32_t* in = nullptr;
    std::uint64_t* partial = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&in), n * sizeof(std::uint32_t)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&partial), blocks * sizeof(std::uint64_t)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(in, host.data(), n * sizeof(std::uint32_t), cudaMemcpyHostToDevice), cudaSuccess);

    halvex_cuda::testing::launch_block_sum_512(blocks, in, partial, n, nullptr);
    // The helper returns nothing, so a refused launch could be noticed only here.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<std::uint64_t> sums(blocks);
    ASSERT_EQ(cudaMemcpy(sums.data(), partial, blocks * sizeof(std::uint64_t), cudaMemcpyDeviceToHost), cudaSuccess);

    // The type of the start value is the type of the running sum. A plain 0 would add up in int,
    // far too narrow for 200003 random 32-bit values.
    const std::uint64_t expected = std::accumulate(host.begin(), host.end(), std::uint64_t{0});
    EXPECT_EQ(std::accumulate(sums.begin(), sums.end(), std::uint64_t{0}), expected);
    cudaFree(in);
    cudaFree(partial);
}

TEST(CooperativeLaunch, EveryThreadOfAThreeDimensionalGridRunsOnceAndSharesStaticArrays)
{
    // 3 * 2 * 2 = 12 blocks of 4 * 2 * 3 = 24 threads fill 288 positions.
    const dim3 grid(3, 2, 2);
    const dim3 block(4, 2, 3);
    constexpr unsigned int total = 12 * 24;
    DeviceBuffer out(total);
    ASSERT_EQ(halvex_cuda::launch<kernel_positions>(grid, block, 0, nullptr, out.get()), cudaSuccess);
    auto values = out.download();
    for (unsigned int i = 0; i < total; ++i) {
        const unsigned int b = i / 24;
        const unsigned int t = i % 24;
        // Each position holds the mirrored thread number plus 1000 times the block number.
        // Position 50 is thread 2 of block 2 and must hold 23 - 2 + 2000 = 2021.
        EXPECT_EQ(values[i], 23 - t + 1000 * b) << "position " << i;
    }
}

TEST(CooperativeLaunch, ThreadsThatReturnCountAsArrivedAtTheBarrier)
{
    // Only the first 40 of the 128 threads reach the barrier. If it waited for the 88 that have
    // returned, the block would never finish. The 7 is the value that thread 0 stored before the
    // barrier.
    DeviceBuffer out(40);
    ASSERT_EQ(halvex_cuda::launch<kernel_early_exit>(1, 128, 0, nullptr, out.get()), cudaSuccess);
    EXPECT_EQ(out.download(), std::vector<unsigned int>(40, 7));
}

using BarrierDeathTest = ::testing::Test;

// EXPECT_DEATH runs the launch in a child process and matches its error output, so the abort does
// not end the test program.
TEST_F(BarrierDeathTest, BarrierInKernelNotDeclaredToUseBarriersAborts)
{
    DeviceBuffer out(64);
    EXPECT_DEATH((halvex_cuda::launch<kernel_undeclared_barrier>(1, 64, 0, nullptr, out.get())),
                 "launched barrier_free but reached __syncthreads");
}

// The waiting threads can never release one another, so the run must end with a message instead of
// hanging.
TEST_F(BarrierDeathTest, BarrierThatCanNeverBePassedAborts)
{
    DeviceBuffer out(64);
    EXPECT_DEATH((halvex_cuda::launch<kernel_split_barriers>(1, 64, 0, nullptr, out.get())),
                 "wait at barriers that can never be passed");
}

struct BadConfiguration {
    const char* name;
    dim3 grid;
    dim3 block;
    std::size_t shared_bytes;
    cudaError_t expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const BadConfiguration& row, std::ostream* os)
{
    *os << row.name;
}

class LaunchRejects : public ::testing::TestWithParam<BadConfiguration> {};

TEST_P(LaunchRejects, StatusStaysInTheLastErrorSlotUntilRead)
{
    const auto& c = GetParam();
    DeviceBuffer out(1);
    // Reading clears the slot, and the assertion makes sure no earlier error is pending that the
    // peek below could mistake for this one.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // The arguments suit the kernel, a device pointer with room for its one element, so the
    // configuration alone can be the reason for the refusal.
    EXPECT_EQ(halvex_cuda::launch<kernel_fill>(c.grid, c.block, c.shared_bytes, nullptr, out.get(), 5u, 1u),
              c.expected);
    // A later successful call leaves the slot alone; peeking keeps it, reading clears it.
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), c.expected);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // Nothing has written to the buffer, so the test can only demand that it does not hold the
    // kernel's 5.
    EXPECT_NE(out.download()[0], 5u) << "a rejected launch must not run";
}

// Each row breaks one rule: 1025 is one above the 1024 threads of a block, 65 one above the depth
// of 64, and 49153 one byte above 48 KiB. Too much shared memory gives a different status from a
// bad shape. Dimensions left out of a dim3 are 1, so dim3(4, 0) is empty in y alone.
INSTANTIATE_TEST_SUITE_P(
    Configurations, LaunchRejects,
    ::testing::Values(BadConfiguration{"zero_blocks", dim3(0), dim3(32), 0, cudaErrorInvalidConfiguration},
                      BadConfiguration{"zero_blocks_in_y", dim3(4, 0), dim3(32), 0, cudaErrorInvalidConfiguration},
                      BadConfiguration{"zero_threads", dim3(1), dim3(0), 0, cudaErrorInvalidConfiguration},
                      BadConfiguration{"too_many_threads", dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
                      BadConfiguration{"block_z_too_deep", dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
                      BadConfiguration{"too_much_shared_memory", dim3(1), dim3(32), 49153, cudaErrorInvalidValue}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LaunchGuard, HostPointerArgumentIsReportedAndNothingRuns)
{
    // Ordinary heap memory, unknown to the runtime. The launch must notice this from the pointer
    // argument before any thread writes through it.
    std::vector<unsigned int> host(8, 0);
    EXPECT_EQ((halvex_cuda::launch<kernel_fill>(1, 8, 0, nullptr, host.data(), 3u, 8u)), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(host, std::vector<unsigned int>(8, 0));
}

TEST(LaunchGuard, PinnedAndManagedMemoryAreReachableWithUnifiedAddressing)
{
    unsigned int* pinned = nullptr;
    unsigned int* managed = nullptr;
    ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&pinned), 8 * sizeof(unsigned int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&managed), 8 * sizeof(unsigned int)), cudaSuccess);
    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(1, 8, 0, nullptr, pinned, 4u, 8u)), cudaSuccess);
    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(1, 8, 0, nullptr, managed, 6u, 8u)), cudaSuccess);
    // The host reads both buffers in place below, so the kernels must have finished first.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(std::vector<unsigned int>(pinned, pinned + 8), std::vector<unsigned int>(8, 4));
    EXPECT_EQ(std::vector<unsigned int>(managed, managed + 8), std::vector<unsigned int>(8, 6));
    cudaFreeHost(pinned);
    cudaFree(managed);
}

/// The form of a kernel's host launch entry: take back the pushed configuration and launch through the handle.
void launch_entry_fill(unsigned int* out, unsigned int value, unsigned int n)
{
    dim3 grid;
    dim3 block;
    std::size_t shared = 0;
    cudaStream_t stream = nullptr;
    // Popping also removes the configuration, so each push serves one launch. Without a pushed
    // configuration the entry returns and launches nothing.
    if (__cudaPopCallConfiguration(&grid, &block, &shared, &stream) != cudaSuccess) {
        return;
    }
    // Holds addresses of this function's own parameters, in the order of the kernel's. They end
    // with this call, so a launch that is still queued must already have copied the values.
    void* args[] = {&out, &value, &n};
    cudaLaunchKernel(halvex_cuda::kernel_handle<kernel_fill>(), grid, block, args, shared, stream);
}

TEST(LaunchEntry, PushedConfigurationReachesTheKernelAndArgumentsAreCopiedAtLaunch)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    // The launch below has 4 * 32 = 128 threads for 100 elements; the kernel compares its index
    // with n, so the last 28 threads write nothing.
    DeviceBuffer out(100);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    unsigned int value = 9;
    __cudaPushCallConfiguration(4, 32, 0, stream);
    launch_entry_fill(out.get(), value, 100);
    value = 1;  // the kernel has not run yet, but it got its own copy
    EXPECT_EQ(cudaStreamQuery(stream), cudaErrorNotReady);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(out.download(), std::vector<unsigned int>(100, 9));

    dim3 grid;
    dim3 block;
    std::size_t shared = 0;
    // The launch entry has already taken the only pushed configuration, so a second pop finds
    // none.
    EXPECT_EQ(__cudaPopCallConfiguration(&grid, &block, &shared, &stream), cudaErrorInvalidConfiguration);
    cudaStreamDestroy(stream);
}

TEST(LaunchEntry, MissingKernelOrArgumentsAreRejected)
{
    // The handle is checked before the arguments: both are missing here, and the status names the
    // function. The second call has a valid handle and fails for its arguments, and its status is
    // the one left in the last error slot.
    EXPECT_EQ(cudaLaunchKernel(nullptr, 1, 1, nullptr, 0, nullptr), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaLaunchKernel(halvex_cuda::kernel_handle<kernel_fill>(), 1, 1, nullptr, 0, nullptr),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(CooperativeLaunch, ConcurrentLaunchesFromSeveralHostThreadsGiveExactSums)
{
    constexpr unsigned int n = 50000;
    constexpr unsigned int blocks = 8;
    std::vector<std::jthread> threads;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::uint64_t> results(4, 0);
    for (unsigned int k = 0; k < results.size(); ++k) {
        threads.emplace_back([k, &results, n, blocks] {
            std::vector<std::uint32_t> host(n, k + 1);
            std::uint32_t* in = nullptr;
            std::uint64_t* partial = nullptr;
            cudaStream_t stream = nullptr;
            cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking);
            cudaMalloc(reinterpret_cast<void**>(&in), n * sizeof(std::uint32_t));
            cudaMalloc(reinterpret_cast<void**>(&partial), blocks * sizeof(std::uint64_t));
            // Copy, kernel and copy back go to one stream, which runs them in that order, so only
            // one synchronise is needed. It must come before the sums are read and before host and
            // sums go out of scope.
            cudaMemcpyAsync(in, host.data(), n * sizeof(std::uint32_t), cudaMemcpyHostToDevice, stream);
            halvex_cuda::testing::launch_block_sum_256(blocks, in, partial, n, stream);
            std::vector<std::uint64_t> sums(blocks);
            cudaMemcpyAsync(sums.data(), partial, blocks * sizeof(std::uint64_t), cudaMemcpyDeviceToHost, stream);
            cudaStreamSynchronize(stream);
            results[k] = std::accumulate(sums.begin(), sums.end(), std::uint64_t{0});
            cudaFree(in);
            cudaFree(partial);
            cudaStreamDestroy(stream);
        });
    }
    // Destroying a std::jthread joins it, so every result is written before the loop below reads
    // it.
    threads.clear();
    for (unsigned int k = 0; k < results.size(); ++k) {
        // Each thread fills its input with a different value, so memory or shared cells mixed up
        // between launches would show: thread 3 must get 50000 * 4 = 200000.
        EXPECT_EQ(results[k], std::uint64_t{n} * (k + 1));
    }
}

}  // namespace
