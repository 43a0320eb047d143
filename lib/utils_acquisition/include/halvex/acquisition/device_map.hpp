#pragma once
#include <map>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/factory/calibration_sections.hpp>

namespace halvex::acquisition {

/// The devices of a live context by the id each reports, in ascending byte-wise id order: that order numbers the
/// devices. Filled once at construction; the first device with a given id wins. Immutable after construction, so
/// lookups need no lock; copies share the devices.
class HALVEX_EXPORT device_map {
public:
    using entries_t = std::map<std::string, factory::device_ptr>;

    /// Asks each device for its id; logs "Multiple Primary devices found on init" (error) when more than one
    /// entry is flagged primary.
    explicit device_map(std::vector<factory::device_ptr> devices);
    device_map() = default;

    /// A copy of the entry of `device_id`. Throws exception_invalid_state "Device not in list. Invalid
    /// calibration." for an id the map lacks.
    factory::device_ptr get(std::string device_id) const;
    /// The first entry in id order flagged primary. Throws exception_invalid_state "No device set as primary.
    /// Invalid calibration." when there is none.
    factory::device_ptr get_primary() const;

    const entries_t& entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    /// Releases the references to the devices.
    void clear() noexcept { entries_.clear(); }

private:
    entries_t entries_;
};

}  // namespace halvex::acquisition
