#pragma once
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <halvex/common/clock.hpp>
#include <halvex/common/export.hpp>
#include <halvex/mods/device_types.hpp>

namespace halvex::data::tools {

/// The frames a device delivered and nobody took yet, by trigger id and capture time. The driver's thread inserts,
/// the acquisition takes each frame out once, by id or after finding it by capture time; frames nobody takes are
/// dropped when too old or when the buffer is full. Frame data maps are moved in and out, never copied. An entry
/// with an empty map stands for a frame that was announced but lost. Thread-safe: one mutex guards every member.
class HALVEX_EXPORT ChronoFrameBuffer {
public:
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
    /// (trigger id, target minus capture time in ms), or (-1, 0) when no frame matched.
    using match = std::pair<std::int64_t, std::int64_t>;

    /// `device_name` is used in messages; `capacity` is the most entries kept. Searches read their deadline on the
    /// clock in place now (`common::Clock::current()`).
    ChronoFrameBuffer(std::string device_name, std::uint32_t capacity);

    /// Stores the frame, replacing an entry of the same id. When that makes more than `capacity` entries, the entry
    /// with the earliest capture time (the lowest id on a tie) is dropped, possibly the one just inserted.
    void insert(std::uint64_t trigger_id, time_point capture_time, mods::frame_data_map map);
    /// Takes the frame of `trigger_id` out; nothing when it is absent or lost (a lost entry is removed). Reports a
    /// full ("Read buffer full on device {1}.") or nearly full buffer on every call. Trigger id 0 (when no entry has
    /// that id) takes the frame with the lowest id that holds data, removes the lost entries below it and keeps the
    /// newer ones; when no entry holds data it removes them all and returns nothing.
    std::optional<mods::frame_data_map> extract(std::uint64_t trigger_id);
    /// Searches, on a thread of its own, until `deadline` for the frame closest to `target` whose deviation is below
    /// `tolerance_ms`; gives up at once with (-1, 0) when a frame captured after the target does not match. On equal
    /// deviations the higher id wins. The buffer must outlive the search; the returned future waits for it when
    /// destroyed.
    std::future<match> find(time_point target, time_point deadline, std::uint32_t tolerance_ms) const;
    /// "ID: <id> at: <UTC time with milliseconds>".
    static std::string timetableEntryToString(std::uint64_t trigger_id, time_point time);
    /// Removes every entry captured strictly before `before`.
    void dropOlderThan(time_point before);
    /// The number of entries, lost frames included.
    std::uint64_t availableFrames() const;
    /// Removes every entry.
    void clear();

private:
    match search(time_point target, time_point deadline, std::uint32_t tolerance_ms) const;
    void erase_locked(std::uint64_t trigger_id);

    std::map<std::uint64_t, mods::frame_data_map> frames_;
    std::map<std::uint64_t, time_point> timetable_;  // the same ids as frames_
    std::uint32_t capacity_;
    std::string device_name_;
    std::shared_ptr<common::Clock> clock_;
    mutable std::mutex mutex_;  // guards frames_ and timetable_
};

/// One frame period at `fps` in whole ms (truncated), at most the largest 32-bit number: the search tolerance of a
/// device's frame matching.
HALVEX_EXPORT std::uint32_t frame_period_ms(double fps);
/// Waits for `search` and answers as a device does: (trigger id, deviation in ms), or (0, 0) when no frame matched.
/// Start the search in a statement of its own, so that the buffer's accessor is not held while this waits.
HALVEX_EXPORT std::pair<std::uint64_t, std::int64_t> closest_trigger(std::future<ChronoFrameBuffer::match> search);

}  // namespace halvex::data::tools
