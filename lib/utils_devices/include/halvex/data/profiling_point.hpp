#pragma once
#include <chrono>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/mods/device_types.hpp>

namespace halvex::data {

/// Appends the step (`name`, `time`) to the profile record under "profiling" of `map`; nothing happens when the map
/// holds no `ProfileData` there. Thread-safe for the record (it takes the record's own lock).
HALVEX_EXPORT void
addProfilingPointToDatamap(std::string name,
                           std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> time,
                           mods::frame_data_map& map);

}  // namespace halvex::data
