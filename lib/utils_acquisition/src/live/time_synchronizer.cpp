/*
 * Tracks the newest capture time of each device and shifts the clocks of the other devices towards
 * the primary's. get_timestamp fills a map that the caller owns, and synchronize later compares
 * its entries with the primary's entry. The clock_sync flags are copied at construction, so
 * get_timestamp keeps using those, while synchronize looks devices up in the map passed to it.
 */
#include <halvex/acquisition/time_synchronizer.hpp>

#include <utility>

#include <halvex/acquisition/device_map.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/mods/device.hpp>

namespace halvex::acquisition {

struct TimeSynchronizer::pimpl {
    std::map<std::string, bool> clock_sync;  ///< device id to its "clock_sync" flag
};

TimeSynchronizer::TimeSynchronizer(const device_map& devices) : impl_(std::make_unique<pimpl>())
{
    for (const auto& [id, entry] : devices.entries()) {
        impl_->clock_sync.emplace(id, entry.clock_sync);
    }
}

TimeSynchronizer::~TimeSynchronizer() = default;

bool TimeSynchronizer::get_timestamp(const std::shared_ptr<const data::CamDataInfo>& info, timestamp_map& timestamps,
                                     const std::string& device_id) const
{
    if (!info) {
        return false;
    }
    // Throws std::out_of_range for a device that was not in the map at construction.
    if (!impl_->clock_sync.at(device_id)) {
        return false;
    }
    // A new entry starts at the clock's epoch. After that the time only moves forward, so a frame
    // arriving late cannot set it back.
    auto& latest = timestamps.try_emplace(device_id, time_point{}).first->second;
    if (info->capture_time > latest) {
        latest = info->capture_time;
    }
    return true;
}

void TimeSynchronizer::synchronize(const timestamp_map& timestamps, trigger_bases& bases, const device_map& devices,
                                   bool suppress) const
{
    const std::string primary_id = devices.get_primary().device->get_ID();
    const auto primary = timestamps.find(primary_id);
    if (primary == timestamps.end()) {
        return;
    }
    // Read for its documented place; every whole-millisecond offset is corrected, whatever its size.
    static const int max_desync_ms
        [[maybe_unused]] = common::settings_file::instance("").get(common::literals_settings_file::max_sensor_desync);

    for (const auto& [id, time] : timestamps) {
        if (id == primary_id) {
            continue;
        }
        // A base of 0 exempts the device from correction; an id without a base makes at() throw.
        if (bases.at(id) == 0) {
            continue;
        }
        // The cast truncates towards zero: a device 12.7 ms ahead of the primary gives 12 and is
        // adjusted by -12, one 0.9 ms ahead gives 0 and is left alone.
        const auto offset_ms = std::chrono::duration_cast<std::chrono::milliseconds>(time - primary->second).count();
        if (offset_ms == 0 || suppress) {
            continue;
        }
        log_debug("re-syncing clock on " + id + ", offset was: " + std::to_string(offset_ms) + " ms");
        // Caught per device, so one that fails is logged and the loop still reaches the others.
        try {
            const auto device = devices.get(id).device;
            log_debug(id + ": Adjusting clock by " + std::to_string(-offset_ms) + " ms");
            device->adjust_internalClock(static_cast<int>(-offset_ms));
        } catch (...) {
            log_error(translate("Failed to re-synchronize clock."), "vurex_libs");
        }
    }
}

}  // namespace halvex::acquisition
