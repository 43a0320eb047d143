#pragma once
#include <cstdint>
#include <list>
#include <vector>

namespace halvex::cuda::data::detail {

/// Takes idle blocks of a pool, oldest first, until `enough` holds or none is left, and books them as freed;
/// the caller frees them after dropping the pool's mutex. `bytes_of` gives a block's size. Needs the pool's mutex.
template <typename Block, typename Statistics, typename BytesOf, typename Enough>
std::vector<Block> take_idle_until(std::list<Block>& idle, Statistics& statistics, BytesOf bytes_of, Enough enough)
{
    std::vector<Block> victims;
    while (!idle.empty() && !enough()) {
        victims.push_back(idle.front());
        idle.pop_front();
        const std::uint64_t bytes = bytes_of(victims.back());
        statistics.held_bytes -= bytes;
        statistics.idle_bytes -= bytes;
        --statistics.idle_blocks;
        ++statistics.freed;
    }
    return victims;
}

}  // namespace halvex::cuda::data::detail
