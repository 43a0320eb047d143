#pragma once
// The timing rules of the link's acquisition loop, apart from the loop so they can be checked with given times.
#include <chrono>

namespace halvex::mods::baumer::impl {

/// Whether a pass reads the temperature: the loop's first pass, then once more than 1000 whole ms have passed since
/// the last read.
bool temperature_due(bool first_pass, std::chrono::steady_clock::time_point last,
                     std::chrono::steady_clock::time_point now);

/// How long a pass that took `elapsed` still waits, so that passes last at least `delay_ms`.
std::chrono::milliseconds pass_pause(std::chrono::milliseconds elapsed, int delay_ms);

}  // namespace halvex::mods::baumer::impl
