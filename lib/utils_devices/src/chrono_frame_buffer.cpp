/*
 * Keeps camera frames by trigger id, with their capture times in a second map, until they are
 * extracted or dropped. One mutex guards both maps, and every change adds or removes an id in
 * both. A caller typically uses find to match a point in time to a trigger id and then extract to
 * take that frame out. Entries with an empty data map count as lost frames. Log lines are written
 * after the lock is released, so slow logging does not hold up other threads.
 */
#include <halvex/data/tools/chrono_frame_buffer.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/profiling_point.hpp>

namespace halvex::data::tools {

namespace {
ChronoFrameBuffer::time_point now()
{
    // Wall-clock time for the profiling points; the deadline in search is measured against clock_
    // instead.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The entry count from which `extract` warns: the smaller of 3/4 of the capacity and two below it, both as unsigned
// 32-bit numbers, so a capacity below 2 wraps the second term and the first decides.
std::uint32_t nearly_full_threshold(std::uint32_t capacity)
{
    // Capacity 10 gives min(7, 8) = 7, capacity 4 gives min(3, 2) = 2, and capacity 1 gives 0.
    const auto three_quarters = static_cast<std::uint32_t>(std::floor(0.75 * capacity));
    return std::min(three_quarters, static_cast<std::uint32_t>(capacity - 2u));
}

// Filled in under the lock by extract and turned into a log line afterwards.
enum class fill {
    normal,
    nearly_full,
    full
};
}  // namespace

ChronoFrameBuffer::ChronoFrameBuffer(std::string device_name, std::uint32_t capacity)
    : capacity_(capacity), device_name_(std::move(device_name)), clock_(common::Clock::current())
{
}

void ChronoFrameBuffer::erase_locked(std::uint64_t trigger_id)
{
    // The caller must hold mutex_. The id is taken by value, so it stays valid even when it was
    // read from the entry erased here. An unknown id is ignored.
    frames_.erase(trigger_id);
    timetable_.erase(trigger_id);
}

void ChronoFrameBuffer::insert(std::uint64_t trigger_id, time_point capture_time, mods::frame_data_map map)
{
    addProfilingPointToDatamap("enter_FramebufferRaw", now(), map);
    mods::frame_data_map dropped;  // destroyed after the lock is released
    std::optional<std::pair<std::uint64_t, time_point>> overflow;
    {
        std::scoped_lock lock(mutex_);
        // Inserting an id that is already stored replaces its frame and time without raising the
        // count.
        frames_.insert_or_assign(trigger_id, std::move(map));
        timetable_.insert_or_assign(trigger_id, capture_time);
        // One insertion adds at most one entry, so dropping one restores the limit. The victim is
        // the entry with the earliest capture time, not the lowest id, and can be the frame just
        // inserted.
        if (frames_.size() > capacity_) {
            auto oldest = timetable_.begin();
            for (auto entry = timetable_.begin(); entry != timetable_.end(); ++entry) {
                if (entry->second < oldest->second) {
                    oldest = entry;
                }
            }
            // Copied now because the erase below invalidates the iterator, while the log line
            // still needs the id and time.
            overflow = *oldest;
            dropped = std::move(frames_.at(oldest->first));
            erase_locked(oldest->first);
        }
    }
    if (overflow) {
        log_debug("Datalist overflow -> Dropping oldest buffer! " +
                  timetableEntryToString(overflow->first, overflow->second));
    }
}

std::optional<mods::frame_data_map> ChronoFrameBuffer::extract(std::uint64_t trigger_id)
{
    std::optional<mods::frame_data_map> result;
    fill report = fill::normal;
    bool lost = false;
    std::vector<mods::frame_data_map> discarded;  // lost entries' maps, destroyed after the lock is released
    {
        std::scoped_lock lock(mutex_);
        // Id 0 means "the next frame" unless a frame with id 0 is actually stored, in which case
        // it is an ordinary lookup.
        const bool by_age = trigger_id == 0 && !frames_.contains(0);
        if (!by_age) {
            // The fill level is measured before the frame is removed, and only for lookups by id.
            const auto entries = frames_.size();
            report = entries == capacity_                          ? fill::full
                     : entries >= nearly_full_threshold(capacity_) ? fill::nearly_full
                                                                   : fill::normal;
            const auto found = frames_.find(trigger_id);
            if (found != frames_.end()) {
                // A lost frame yields an empty result, as an unknown id does, but its entry is
                // removed and a debug line is written.
                if (found->second.empty()) {
                    lost = true;
                } else {
                    result = std::move(found->second);
                }
                erase_locked(trigger_id);
            }
        } else {
            // The oldest frame with data; the lost entries before it go with it, newer frames stay for later calls.
            auto entry = frames_.begin();
            // frames_ is sorted by id, so age here means the lowest id, unlike in insert, which
            // compares capture times.
            while (entry != frames_.end() && entry->second.empty()) {
                ++entry;
            }
            // One past the frame to return. With 3 empty and 4 and 5 filled, 3 is discarded, 4 is
            // returned and 5 stays. If all are empty, all are discarded and the result is empty.
            const auto end = entry == frames_.end() ? entry : std::next(entry);
            for (auto it = frames_.begin(); it != end;) {
                if (it->second.empty()) {
                    discarded.push_back(std::move(it->second));
                } else {
                    result = std::move(it->second);
                }
                // Must precede the erase from frames_, which destroys the key that it->first
                // refers to.
                timetable_.erase(it->first);
                it = frames_.erase(it);
            }
        }
    }
    if (report == fill::full) {
        log_error(wformat(translate("Read buffer full on device {1}.")) % to_wstr_replacing(device_name_),
                  "vurex_libs");
    } else if (report == fill::nearly_full) {
        log_warning(wformat(translate("Read buffer nearly full on device {1}.")) % to_wstr_replacing(device_name_),
                    "vurex_libs");
    }
    if (lost) {
        log_debug(device_name_ + ": Frame ID " + std::to_string(trigger_id) + " empty / lost. Remove entry.");
    }
    if (result) {
        addProfilingPointToDatamap("leave_FramebufferRaw", now(), *result);
    }
    return result;
}

std::future<ChronoFrameBuffer::match> ChronoFrameBuffer::find(time_point target, time_point deadline,
                                                              std::uint32_t tolerance_ms) const
{
    // The task uses this buffer through the captured pointer, so the buffer must outlive the
    // search. The destructor of a future from std::async waits for its task, so discarding the
    // result blocks until the search ends.
    return std::async(std::launch::async,
                      [this, target, deadline, tolerance_ms] { return search(target, deadline, tolerance_ms); });
}

ChronoFrameBuffer::match ChronoFrameBuffer::search(time_point target, time_point deadline,
                                                   std::uint32_t tolerance_ms) const
{
    // A fiftieth of the tolerance: 10 ms gives a pause of 200 microseconds. The 64-bit product
    // cannot overflow, and a tolerance of 0 leaves only the yield.
    const auto pause = std::chrono::microseconds(std::uint64_t{tolerance_ms} * 1000 / 50);
    // Each round scans the table under the lock and then lets go, so insert can add frames between
    // rounds. A deadline already passed returns -1 without looking at the table.
    while (clock_->now() < deadline) {
        std::optional<match> answer;
        bool gave_up = false;
        {
            std::scoped_lock lock(mutex_);
            if (!timetable_.empty()) {
                std::uint64_t best_id = 0;
                std::int64_t best_us = 0;
                bool first = true;
                bool later_frame = false;
                for (const auto& [id, captured] : timetable_) {
                    // Truncated toward zero; negative for a frame captured after the target.
                    const std::int64_t deviation_us =
                        std::chrono::duration_cast<std::chrono::microseconds>(target - captured).count();
                    // The flag is needed because best_us starts at 0, which no real deviation
                    // could beat. On equal distance the entry visited later wins.
                    if (first || std::llabs(deviation_us) <= std::llabs(best_us)) {
                        best_id = id;
                        best_us = deviation_us;
                        first = false;
                    }
                    later_frame = later_frame || captured > target;
                }
                // Rounded to the nearest millisecond with the sign kept: -2600 microseconds
                // becomes -3, a frame captured after the target.
                const std::int64_t best_ms = std::llround(static_cast<double>(best_us) / 1000.0);
                // The comparison is strict and uses the rounded value. With a tolerance of 5, a
                // deviation of 4.4 ms matches and 4.6 ms does not; a tolerance of 0 matches
                // nothing.
                if (static_cast<std::uint64_t>(std::llabs(best_ms)) < tolerance_ms) {
                    answer = match{static_cast<std::int64_t>(best_id), best_ms};
                } else if (later_frame) {
                    gave_up = true;  // the matching frame would have come before this one
                }
            }
        }
        if (answer) {
            return *answer;
        }
        if (gave_up) {
            log_debug("It seems that the matching frame is missing, marking as dropped!");
            // A negative id means no match; closest_trigger relies on this.
            return {-1, 0};
        }
        std::this_thread::yield();
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
    }
    log_debug("no suitable frame found, timeout in framebuffer!");
    return {-1, 0};
}

std::string ChronoFrameBuffer::timetableEntryToString(std::uint64_t trigger_id, time_point time)
{
    return "ID: " + std::to_string(trigger_id) + " at: " + common::timestamp_to_string(time);
}

void ChronoFrameBuffer::dropOlderThan(time_point before)
{
    std::vector<std::pair<std::uint64_t, time_point>> dropped_entries;
    std::vector<mods::frame_data_map> dropped_maps;  // destroyed after the lock is released
    {
        std::scoped_lock lock(mutex_);
        for (auto entry = timetable_.begin(); entry != timetable_.end();) {
            // An entry captured exactly at the limit stays. Lost entries are dropped by the same
            // rule.
            if (entry->second < before) {
                dropped_entries.emplace_back(*entry);
                // The map is moved out and its entry erased while the timetable iterator is still
                // valid, since that iterator supplies the id.
                dropped_maps.push_back(std::move(frames_.at(entry->first)));
                frames_.erase(entry->first);
                entry = timetable_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    for (const auto& [id, captured] : dropped_entries) {
        log_debug("Dropping old buffer: " + timetableEntryToString(id, captured));
    }
}

std::uint64_t ChronoFrameBuffer::availableFrames() const
{
    std::scoped_lock lock(mutex_);
    // Lost entries not yet removed are counted too.
    return frames_.size();
}

void ChronoFrameBuffer::clear()
{
    std::map<std::uint64_t, mods::frame_data_map> dropped;  // destroyed after the lock is released
    {
        std::scoped_lock lock(mutex_);
        dropped.swap(frames_);
        timetable_.clear();
    }
}

std::uint32_t frame_period_ms(double fps)
{
    const double period = 1000.0 / fps;
    constexpr auto largest = std::numeric_limits<std::uint32_t>::max();
    // 30 fps gives 33, the fraction being cut off. At 0 fps the period is infinite, fails the
    // comparison and yields the largest value instead of an undefined conversion.
    return period < static_cast<double>(largest) ? static_cast<std::uint32_t>(period) : largest;
}

std::pair<std::uint64_t, std::int64_t> closest_trigger(std::future<ChronoFrameBuffer::match> search)
{
    // Blocks until the search has finished and rethrows any exception from it.
    const auto [found, deviation] = search.get();
    if (found < 0) {
        // No match is reported as id 0 with deviation 0. Passing that id to extract selects by age
        // unless a frame 0 is stored.
        return {0, 0};
    }
    return {static_cast<std::uint64_t>(found), deviation};
}

}  // namespace halvex::data::tools
