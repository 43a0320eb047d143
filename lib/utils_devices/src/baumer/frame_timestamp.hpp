#pragma once
// Capture times of Baumer frames: the camera's tick counter read against the last clock synchronisation.
#include <cstdint>

#include <halvex/common/locked_type.hpp>
#include <halvex/mods/baumer/baumer2_device_state.hpp>

namespace halvex::mods::baumer::impl {

/// The host time of camera tick `ticks`: `sync_host_time` plus (ticks - `sync_device_timestamp`) at
/// `device_time_frequency`, in whole microseconds truncated toward the synchronisation.
Baumer2DeviceState::time_point
convert_baumer_timestamp_to_halvex_timestamp(common::locked_type<Baumer2DeviceState>::mutable_accessor& settings,
                                             std::uint64_t ticks);

}  // namespace halvex::mods::baumer::impl
