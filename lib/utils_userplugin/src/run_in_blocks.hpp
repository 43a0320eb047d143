#pragma once
// Spreads the CPU loops of an evaluation (conversion, band extraction, per-pixel statistics) over the plug-in
// pool: each block is independent, so the values do not depend on how the work is split.
#include <cstdint>
#include <functional>

namespace halvex::userplugin {
/// The fewest values a block of a CPU loop should hold: below it, handing the block to a worker costs more than
/// it saves.
inline constexpr std::uint64_t min_block_values = std::uint64_t{1} << 16;

/// Calls `work(first, last)` once for each of consecutive ranges that together cover [0, count), and returns when
/// all have run. Every range holds at least `min_block` items; when that leaves a single range, or the plug-in
/// pool has one worker, `work(0, count)` runs on the calling thread. Otherwise the ranges are jobs of the plug-in
/// pool and the first exception a job throws is rethrown. Nothing is called for a count of 0.
void run_in_blocks(std::uint64_t count, std::uint64_t min_block,
                   const std::function<void(std::uint64_t, std::uint64_t)>& work);
}  // namespace halvex::userplugin
