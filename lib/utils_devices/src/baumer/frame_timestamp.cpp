/*
 * Turns camera ticks into host time by scaling their distance from the last synchronisation: at
 * 1,000,000,000 ticks per second, 5,000,000 ticks after it are 5000 microseconds.
 */
#include "frame_timestamp.hpp"

#include <chrono>

namespace halvex::mods::baumer::impl {

Baumer2DeviceState::time_point
convert_baumer_timestamp_to_halvex_timestamp(common::locked_type<Baumer2DeviceState>::mutable_accessor& settings,
                                             std::uint64_t ticks)
{
    const double ticks_per_us = static_cast<double>(settings->device_time_frequency) / 1'000'000.0;
    // The unsigned difference wraps, and the cast makes it signed again: tick 90 against a
    // synchronisation at 100 gives -10, handled by the second return.
    const auto delta = static_cast<std::int64_t>(ticks - settings->sync_device_timestamp);
    if (delta > 0) {
        return settings->sync_host_time +
               std::chrono::microseconds(static_cast<std::int64_t>(static_cast<double>(delta) / ticks_per_us));
    }
    return settings->sync_host_time -
           std::chrono::microseconds(static_cast<std::int64_t>(static_cast<double>(-delta) / ticks_per_us));
}

}  // namespace halvex::mods::baumer::impl
