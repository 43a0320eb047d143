/*
 * Maps slot indexes to chunk entries for frames that may come out of order or not at all. Added
 * frames and dropped runs only mark the derived lists stale; the next size, slot or stored_entry
 * call has rebuild order them by sequence number. Those const calls can therefore change the
 * object and need the same lock as the adders. missing works on the raw lists instead.
 */
#include "session_slots.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace halvex::data::detail {
namespace {

constexpr std::uint64_t no_end = std::numeric_limits<std::uint64_t>::max();

// Merges runs sorted by their first number into disjoint runs; `end` is exclusive and saturates at `no_end`.
std::vector<DroppedRun> merged(std::vector<DroppedRun> runs)
{
    std::sort(runs.begin(), runs.end(), [](const DroppedRun& a, const DroppedRun& b) { return a.first < b.first; });
    std::vector<DroppedRun> out;
    for (const DroppedRun& run : runs) {
        const std::uint64_t end = run.first + run.count;
        // Touching runs join too: first 5, count 3 and first 8, count 2 become first 5, count 5.
        // The larger end is kept, so a run inside the previous one does not shorten it.
        if (!out.empty() && run.first <= out.back().first + out.back().count) {
            DroppedRun& last = out.back();
            last.count = std::max(last.first + last.count, end) - last.first;
        } else {
            out.push_back(run);
        }
    }
    return out;
}

}  // namespace

void SessionSlots::add_frame(std::uint64_t sequence_no, std::size_t entry)
{
    frames_.push_back(Frame{sequence_no, entry});
    stale_ = true;
}

void SessionSlots::add_dropped(const DroppedRun& run)
{
    if (run.count == 0) {
        return;
    }
    // Checked before the run is stored, because merged and rebuild add first and count without a
    // check.
    if (run.count > no_end - run.first) {
        throw_integrity();
    }
    runs_.push_back(run);
    stale_ = true;
}

void SessionSlots::rebuild() const
{
    if (!stale_) {
        return;
    }
    sorted_ = frames_;
    // Stable, so frames with the same number keep their order of arrival; each gets its own slot.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const Frame& a, const Frame& b) { return a.sequence_no < b.sequence_no; });
    const std::vector<DroppedRun> runs = merged(runs_);
    segments_.clear();
    std::uint64_t slots = 0;
    const auto add = [&](std::uint64_t count, bool dropped, std::size_t entry) {
        if (count > no_end - slots) {
            throw_integrity();
        }
        segments_.push_back(Segment{slots, count, dropped, entry});
        slots += count;
    };
    // Frames 3, 5 and 9 with a run of 4 to 7 give the segments 3, dropped 4, 5, dropped 6 to 7,
    // and 9: six slots. Number 8 is in neither list and gets none.
    auto frame = sorted_.begin();
    for (const DroppedRun& run : runs) {
        const std::uint64_t end = run.first + run.count;
        for (; frame != sorted_.end() && frame->sequence_no < run.first; ++frame) {
            add(1, false, frame->entry);
        }
        std::uint64_t next = run.first;  // first number of the run not accounted for yet
        for (; frame != sorted_.end() && frame->sequence_no < end; ++frame) {
            if (frame->sequence_no > next) {
                add(frame->sequence_no - next, true, 0);
            }
            add(1, false, frame->entry);
            next = frame->sequence_no + 1;
        }
        if (next < end) {
            add(end - next, true, 0);
        }
    }
    for (; frame != sorted_.end(); ++frame) {
        add(1, false, frame->entry);
    }
    size_ = slots;
    // Cleared last: if add throws, the lists stay stale and the next call starts over.
    stale_ = false;
}

std::uint64_t SessionSlots::size() const
{
    rebuild();
    return size_;
}

std::optional<std::size_t> SessionSlots::slot(std::uint64_t index) const
{
    rebuild();
    // The segment before the first one starting past index holds it; index must be below size().
    const auto it = std::upper_bound(segments_.begin(), segments_.end(), index,
                                     [](std::uint64_t n, const Segment& s) { return n < s.first_slot; });
    const Segment& segment = *std::prev(it);
    if (segment.dropped) {
        return std::nullopt;
    }
    return segment.entry;
}

std::size_t SessionSlots::stored_entry(std::size_t index) const
{
    rebuild();
    return sorted_.at(index).entry;
}

std::vector<DroppedRun> SessionSlots::covered() const
{
    std::vector<DroppedRun> all = runs_;
    all.reserve(runs_.size() + frames_.size());
    for (const Frame& f : frames_) {
        all.push_back(DroppedRun{f.sequence_no, 1});
    }
    return merged(std::move(all));
}

std::vector<DroppedRun> SessionSlots::missing(std::uint64_t low, std::uint64_t high) const
{
    std::vector<DroppedRun> out;
    if (low > high) {
        return out;
    }
    // For 10 to 14 with frames 10, 11 and 14, the result is one run: first 12, count 2.
    std::uint64_t next = low;  // first number not known yet
    bool done = false;
    for (const DroppedRun& run : covered()) {
        if (done || run.first + run.count <= next) {
            continue;
        }
        if (run.first > high) {
            break;
        }
        if (run.first > next) {
            out.push_back(DroppedRun{next, run.first - next});
        }
        // Ends are exclusive, so an end equal to high still leaves high itself open. Beyond that,
        // done keeps the tail from being added.
        if (run.first + run.count > high) {
            done = true;
        } else {
            next = run.first + run.count;
        }
    }
    if (!done && next <= high) {
        out.push_back(DroppedRun{next, high - next + 1});
    }
    return out;
}

}  // namespace halvex::data::detail
