#pragma once
// Tying a Baumer camera's tick counter to host time, and reading its temperature.
#include <cstdint>
#include <string>

#include <halvex/mods/baumer/baumer2_device_state.hpp>

#include "bgapi2.hpp"

namespace halvex::mods::baumer::impl::sync_helper {

/// How a camera's counter is latched: the command executed and the integer feature read afterwards.
enum sync_method : std::int32_t {
    timestamp_reset = 0,      ///< "GevTimestampControlReset": the counter restarts at 0
    gev_timestamp_latch = 1,  ///< "GevTimestampControlLatch", then "GevTimestampValue"
    timestamp_latch = 2,      ///< "TimestampLatch", then "TimestampLatchValue"
};

/// The first method the camera offers, in the order 2, 1, 0. Throws exception_hardware_malfunction when it offers
/// none.
sync_method determine_method_for_sync(BGAPI2::Device* device, const std::string& name);

/// Latches the camera's counter: `host_time` is the host time right after the latch, `device_ticks` the latched
/// value. Throws exception_hardware_malfunction ("Failed to synchronize device."); a failed read leaves the new host
/// time beside the old tick value.
void synchronize_device(BGAPI2::Device* device, Baumer2DeviceState::time_point& host_time, std::uint64_t& device_ticks,
                        const std::string& name);

/// Synchronises when the last synchronisation is more than 10000 whole milliseconds before `now`; true then.
bool synchronize_when_due(BGAPI2::Device* device, Baumer2DeviceState& state, Baumer2DeviceState::time_point now,
                          const std::string& name);

/// The camera's sensor temperature (its "Sensor" entry selected when it has one); 0 when it has none or reading
/// fails. Never throws.
double read_temperature(BGAPI2::Device* device, const std::string& name) noexcept;

}  // namespace halvex::mods::baumer::impl::sync_helper
