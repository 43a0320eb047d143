#pragma once
// Clock: where code that stamps, paces or gives up reads the time and waits, so that its tests need no real time.
#include <chrono>
#include <memory>
#include <stop_token>

#include <halvex/common/export.hpp>

namespace halvex::common {

/// The time source of the acquisition road and the simulated devices. In use it is the system clock; tests put a
/// `ManualClock` in place before they build the objects that read it. Thread-safe.
class HALVEX_EXPORT Clock {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::system_clock, duration>;

    Clock() = default;
    virtual ~Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    virtual time_point now() const = 0;
    /// Waits `length` (not at all when it is 0 or less) unless `stop` is requested first; false when stopped.
    /// Lengths beyond a year count as a year.
    virtual bool sleep_for(duration length, std::stop_token stop = {}) = 0;

    /// Real time and real waits.
    static std::shared_ptr<Clock> system();
    /// The clock an object takes when it is built: the system clock unless a `scoped_clock` has put another in place.
    static std::shared_ptr<Clock> current();
};

/// Puts `clock` in place as `Clock::current()` while it lives, and the previous one back afterwards. For tests.
class HALVEX_EXPORT scoped_clock {
public:
    explicit scoped_clock(std::shared_ptr<Clock> clock);
    ~scoped_clock();
    scoped_clock(const scoped_clock&) = delete;
    scoped_clock& operator=(const scoped_clock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

}  // namespace halvex::common
