#pragma once
// ManualClock: a clock whose time only moves when a test moves it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stop_token>
#include <vector>

#include <halvex/common/clock.hpp>
#include <halvex/common/export.hpp>

namespace halvex::common {

/// A clock for tests. Time starts at `start` and moves only by `advance`, or, for `sleeping::advances`, by every
/// sleep itself (a sleeper then never waits). A blocking sleep ends once the time reaches its end or its stop is
/// requested. Every sleep's length is recorded; `wait_for_sleepers` lets a test wait until threads sleep on the
/// clock before it moves the time. Thread-safe.
class HALVEX_EXPORT ManualClock final : public Clock {
public:
    enum class sleeping {
        blocks,
        advances
    };

    explicit ManualClock(sleeping mode = sleeping::blocks,
                         time_point start = time_point(std::chrono::hours(24 * 365 * 50)));

    time_point now() const override;
    bool sleep_for(duration length, std::stop_token stop = {}) override;

    /// Moves the time forward by `length` and wakes the sleepers whose end it reaches.
    void advance(duration length);
    /// Waits until at least `count` threads sleep towards a time still ahead; false when `bound` of real time passes
    /// first (only a hang should reach it).
    bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
    /// The length of every sleep so far that asked to wait, in the order they began.
    std::vector<duration> sleeps() const;

private:
    std::size_t sleepers_locked() const;

    const sleeping mode_;
    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable_any changed_;
    time_point now_;
    std::multiset<time_point> ends_;  // of the sleeps under way
    std::vector<duration> sleeps_;
};

}  // namespace halvex::common
