#pragma once
// SessionSlots: the frame lists of a session file in sequence-number order. One thread at a time (SessionFile holds
// its lock).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "session_payload.hpp"

namespace halvex::data::detail {

/// List 0 (every frame slot, stored or dropped) and list 1 (the stored frames), both ordered by sequence number
/// whatever the order of the chunks in the file. A number that has a stored frame is never also a dropped slot,
/// so a frame stored after its number was recorded as dropped fills that slot. Frames of equal numbers each keep
/// a slot, in file order.
class SessionSlots {
public:
    /// A stored frame: `entry` is its index entry.
    void add_frame(std::uint64_t sequence_no, std::size_t entry);
    /// A run of dropped numbers; a run of count 0 is ignored. Throws exception_corrupted_data when the run passes
    /// the largest sequence number.
    void add_dropped(const DroppedRun& run);

    /// Slots in list 0.
    std::uint64_t size() const;
    /// Frames in list 1.
    std::size_t stored() const noexcept { return frames_.size(); }
    /// The index entry of slot `index` of list 0 (below `size()`); empty for a dropped slot.
    std::optional<std::size_t> slot(std::uint64_t index) const;
    /// The index entry of frame `index` of list 1 (below `stored()`).
    std::size_t stored_entry(std::size_t index) const;
    /// The runs of numbers in [low, high] that have neither a stored frame nor a dropped slot, in order.
    std::vector<DroppedRun> missing(std::uint64_t low, std::uint64_t high) const;

private:
    struct Frame {
        std::uint64_t sequence_no;
        std::size_t entry;
    };
    struct Segment {
        std::uint64_t first_slot;  // number of the segment's first slot in list 0
        std::uint64_t count;       // 1 for a stored frame
        bool dropped;
        std::size_t entry;  // stored frame: its index entry
    };
    void rebuild() const;
    std::vector<DroppedRun> covered() const;  // frames and runs as disjoint runs, in order

    std::vector<Frame> frames_;     // file order
    std::vector<DroppedRun> runs_;  // file order
    // The lists, rebuilt on the first read after a change.
    mutable bool stale_ = false;
    mutable std::vector<Frame> sorted_;
    mutable std::vector<Segment> segments_;
    mutable std::uint64_t size_ = 0;
};

}  // namespace halvex::data::detail
