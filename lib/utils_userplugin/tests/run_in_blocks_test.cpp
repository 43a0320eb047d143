// The split of CPU loops over the plug-in pool: every item once, blocks no smaller than asked, failures passed on.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "run_in_blocks.hpp"

namespace {
using halvex::userplugin::run_in_blocks;

// Checks how run_in_blocks divides a count of items into ranges and what happens when a job
// throws. The parameterised test collects the ranges from the callback, sorts them and verifies
// that they join without gaps or overlaps. The last test lets jobs throw and expects the exception
// in the calling thread.
struct BlockCase {
    const char* name;
    std::uint64_t count;
    std::uint64_t min_block;
    std::size_t blocks;  // on the default pool of four workers
};

class RunInBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(RunInBlocks, CoversEveryItemOnceInBlocksOfTheLeastSize)
{
    const BlockCase& row = GetParam();
    std::mutex ranges_mutex;  // guards ranges
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    run_in_blocks(row.count, row.min_block, [&](std::uint64_t first, std::uint64_t last) {
        const std::scoped_lock lock(ranges_mutex);
        ranges.emplace_back(first, last);
    });
    // Jobs finish in any order, so the ranges are sorted by their start. Reading them without the
    // lock relies on run_in_blocks returning after its last job.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges.size(), row.blocks);
    std::uint64_t next = 0;
    for (const auto& [first, last] : ranges) {
        EXPECT_EQ(first, next);
        // The smaller of the two values is taken so that a count below the least size may still
        // form one short block.
        EXPECT_GE(last - first, std::min(row.min_block, row.count));
        next = last;
    }
    EXPECT_EQ(next, row.count);
}

// 19 items stay whole because two blocks would fall below 10, while 37 allow three. Large counts
// stop at 4 * 4 = 16 blocks, and a least size of 0 acts like 1.
INSTANTIATE_TEST_SUITE_P(Counts, RunInBlocks,
                         ::testing::Values(BlockCase{"nothing", 0, 10, 0}, BlockCase{"below_two_blocks", 19, 10, 1},
                                           BlockCase{"two_blocks", 20, 10, 2}, BlockCase{"uneven_split", 37, 10, 3},
                                           BlockCase{"four_per_worker_at_most", 1000003, 1, 16},
                                           BlockCase{"no_least_size", 5, 0, 5}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RunInBlocksFailure, PassesAJobsExceptionToTheCaller)
{
    halvex::test::expect_refusal<halvex::common::exception_invalid_value>(
        [] {
            run_in_blocks(100, 10, [](std::uint64_t first, std::uint64_t) {
                // The block that starts at 0 succeeds, so the failure has to come from a later
                // one.
                if (first > 0) {
                    throw halvex::common::exception_invalid_value(halvex::to_wmsg("block failed"), 1);
                }
            });
        },
        "block failed");
}
}  // namespace
