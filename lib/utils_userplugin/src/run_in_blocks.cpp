/*
 * Cuts an index range into nearly equal blocks and runs them on the plug-in pool, or in one call
 * on the calling thread when splitting does not pay.
 */
#include "run_in_blocks.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <halvex/common/thread_pool.hpp>
#include <halvex/userplugin/thread_pool.hpp>

namespace halvex::userplugin {
void run_in_blocks(std::uint64_t count, std::uint64_t min_block,
                   const std::function<void(std::uint64_t, std::uint64_t)>& work)
{
    if (count == 0) {
        return;
    }
    // Rounding down keeps each block at `min_block` items or more: 200000 items with a minimum of
    // 65536 give 3 blocks.
    std::uint64_t blocks = count / std::max<std::uint64_t>(min_block, 1);
    std::shared_ptr<common::HalvexThreadPool> pool;
    if (blocks >= 2) {
        pool = getUserpluginThreadPool();
        // A few blocks per worker, so that a worker slowed by other load on the machine holds up little.
        const std::uint64_t workers = pool->threadCount();
        blocks = workers < 2 ? 1 : std::min<std::uint64_t>(blocks, workers * 4);
    }
    if (blocks < 2) {
        work(0, count);
        return;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    ranges.reserve(blocks);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        // The first `count % blocks` ranges get one extra item: 10 items in 3 blocks become 0-4,
        // 4-7 and 7-10, each end being the next start.
        ranges.emplace_back(count / blocks * b + std::min(b, count % blocks),
                            count / blocks * (b + 1) + std::min(b + 1, count % blocks));
    }
    common::runOnThreadPool(
        ranges, [&work](const std::pair<std::uint64_t, std::uint64_t>& range) { work(range.first, range.second); },
        pool, true);
}
}  // namespace halvex::userplugin
