#pragma once
// The frame-id bases that turn a trigger record of the primary device into each device's frame id.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace halvex::acquisition {

/// Each device's id of its next frame when the data handler was last prepared, and the primary's, which trigger
/// records count from (the offset). Scripts and captures reset them while the data handler reads them. Thread-safe.
class trigger_bases {
public:
    using base_map = std::map<std::string, std::uint64_t>;

    /// The bases and how far a trigger record lies past the offset, read in one step.
    struct record_view {
        base_map bases;
        std::uint64_t delta = 0;
    };

    /// Takes `next` (device id to the id of its next frame) as the bases of those devices, the others keep theirs,
    /// and the base of `primary_id` as the offset.
    void reset(const base_map& next, const std::string& primary_id);
    record_view for_record(std::uint64_t trigger_id) const;
    /// A lost primary frame stood for a frame of every other device: their bases move one on (a base of 0, a
    /// device that numbers no frames, stays).
    void skip_lost_primary_frame(const std::function<bool(const std::string&)>& is_primary);
    std::uint64_t offset() const;
    base_map bases() const;

private:
    mutable std::mutex mutex_;  // guards bases_ and offset_
    base_map bases_;
    std::uint64_t offset_ = 0;
};

}  // namespace halvex::acquisition
