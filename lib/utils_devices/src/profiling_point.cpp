/*
 * Adds a named time stamp to the profiling record in a frame's data map; a map without that record
 * stays unchanged.
 */
#include <halvex/data/profiling_point.hpp>

#include <memory>
#include <utility>

#include <halvex/common/literals.hpp>
#include <halvex/data/types/profile_data.hpp>

namespace halvex::data {

void addProfilingPointToDatamap(std::string name,
                                std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> time,
                                mods::frame_data_map& map)
{
    const auto found = map.find(common::literals::profiling_data_key);
    if (found == map.end()) {
        return;
    }
    // A null entry or one of another type is skipped.
    if (auto* profile = dynamic_cast<ProfileData*>(found->second.get())) {
        profile->addProcessingStep(std::move(name), time);
    }
}

}  // namespace halvex::data
