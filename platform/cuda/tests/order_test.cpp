// The orders in which the stand-in runs the threads of a block and the blocks of a grid: each runs everything once,
// a shuffle is repeated by its seed, and a shuffle drawn afresh names its seed so that a failing run can be repeated.
#include <halvex_cuda/control.hpp>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using halvex_cuda::thread_order;

const dim3 grid(3, 2);
const dim3 block(8, 2);
constexpr unsigned int total = 6 * 16;

/// The run position of every thread of the grid under order (blocks one after another on this host thread).
std::vector<unsigned int> run_positions(thread_order order, std::uint64_t seed)
{
    halvex_cuda::set_thread_order(order, seed);
    halvex_cuda::testing::DeviceBuffer counter(1);
    halvex_cuda::testing::DeviceBuffer out(total);
    EXPECT_EQ(cudaMemset(counter.get(), 0, sizeof(unsigned int)), cudaSuccess);
    halvex_cuda::testing::launch_record_order(counter.get(), out.get(), grid, block, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return out.download();
}

std::vector<unsigned int> sorted(std::vector<unsigned int> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Orders, ThreadsAndBlocksRunOnceInEachOrderAndAShuffleRepeatsWithItsSeed)
{
    HALVEX_IN_FRESH_PROCESS({
        ::setenv("HALVEX_CUDA_WORKERS", "0", 1);
        std::vector<unsigned int> every(total);
        std::iota(every.begin(), every.end(), 0u);
        EXPECT_EQ(run_positions(thread_order::forward, 0), every);

        std::vector<unsigned int> backwards(every.rbegin(), every.rend());
        EXPECT_EQ(run_positions(thread_order::reverse, 0), backwards) << "last block and last thread first";

        const auto shuffled = run_positions(thread_order::shuffle, 5);
        EXPECT_EQ(sorted(shuffled), every);
        EXPECT_NE(shuffled, every);
        EXPECT_EQ(run_positions(thread_order::shuffle, 5), shuffled);
        EXPECT_NE(run_positions(thread_order::shuffle, 6), shuffled);
        // Blocks run one after another, so each holds one run of 16 positions; their order is permuted too.
        std::vector<unsigned int> block_turns;
        for (unsigned int b = 0; b < 6; ++b) {
            block_turns.push_back(*std::min_element(shuffled.begin() + b * 16, shuffled.begin() + b * 16 + 16) / 16);
        }
        EXPECT_EQ(sorted(block_turns), (std::vector<unsigned int>{0, 1, 2, 3, 4, 5}));
        EXPECT_FALSE(std::is_sorted(block_turns.begin(), block_turns.end()));
    });
}

TEST(Orders, ShuffleWithoutSeedPrintsTheSeedThatRepeatsIt)
{
    EXPECT_EXIT(
        {
            ::setenv("HALVEX_CUDA_THREAD_ORDER", "shuffle", 1);
            int count = 0;
            (void)cudaGetDeviceCount(&count);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "HALVEX_CUDA_THREAD_ORDER=shuffle:[0-9]+ repeats it");
}

}  // namespace
