/*
 * Indexes the devices by their id once, at construction, and answers look-ups from that index. An
 * unknown id or a missing primary ends in an exception_invalid_state rather than an empty result.
 */
#include <halvex/acquisition/device_map.hpp>

#include <algorithm>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/mods/device.hpp>

namespace halvex::acquisition {

device_map::device_map(std::vector<factory::device_ptr> devices)
{
    for (auto& entry : devices) {
        std::string id = entry.device->get_ID();
        entries_.try_emplace(std::move(id), std::move(entry));  // the first device with an id wins
    }
    const auto primaries = std::count_if(entries_.begin(), entries_.end(),
                                         [](const auto& entry) { return entry.second.primary; });
    // Several primaries are only logged and the map stays usable: get_primary then returns the
    // first one in iteration order. Having no primary passes here and surfaces later as
    // get_primary's exception.
    if (primaries > 1) {
        log_error(translate("Multiple Primary devices found on init"), "vurex_libs");
    }
}

factory::device_ptr device_map::get(std::string device_id) const
{
    const auto found = entries_.find(device_id);
    if (found == entries_.end()) {
        throw common::exception_invalid_state(translate("Device not in list. Invalid calibration."), 1);
    }
    return found->second;
}

factory::device_ptr device_map::get_primary() const
{
    for (const auto& [id, entry] : entries_) {
        if (entry.primary) {
            return entry;
        }
    }
    throw common::exception_invalid_state(translate("No device set as primary. Invalid calibration."), 1);
}

}  // namespace halvex::acquisition
