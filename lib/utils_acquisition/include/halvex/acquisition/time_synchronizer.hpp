#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::acquisition {

class device_map;

/// Keeps the internal clocks of the devices flagged "clock_sync" in step with the primary device: records the
/// latest frame time of each such device and tells every secondary that is off by a whole millisecond or more to
/// move its clock. Immutable after construction; both operations run on the data handler thread with maps it owns.
class HALVEX_EXPORT TimeSynchronizer {
public:
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
    /// Device id to the latest frame time recorded for it.
    using timestamp_map = std::map<std::string, time_point>;
    /// Device id to its trigger-id base; a device whose base is 0 is not adjusted.
    using trigger_bases = std::map<std::string, std::uint64_t>;

    /// Takes each device's "clock_sync" flag.
    explicit TimeSynchronizer(const device_map& devices);
    ~TimeSynchronizer();
    TimeSynchronizer(const TimeSynchronizer&) = delete;
    TimeSynchronizer& operator=(const TimeSynchronizer&) = delete;

    /// Records the frame time of `info` for `device_id` when the device is flagged; a time older than the one
    /// recorded is ignored. False for an empty record or an unflagged device. Throws std::out_of_range for an id
    /// it was not built with.
    bool get_timestamp(const std::shared_ptr<const data::CamDataInfo>& info, timestamp_map& timestamps,
                       const std::string& device_id) const;
    /// Tells every secondary whose latest time differs from the primary's by a whole millisecond or more to adjust
    /// its clock by the negated difference; with `suppress` nothing is adjusted. Throws exception_invalid_state
    /// without a primary device, std::out_of_range for a recorded device without a trigger-id base. A failing
    /// adjustment is logged and the others go on.
    void synchronize(const timestamp_map& timestamps, trigger_bases& bases, const device_map& devices,
                     bool suppress) const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::acquisition
