/*
 * Provides real time and interruptible waiting, and keeps one process-wide current clock that a
 * scoped_clock replaces for its lifetime. Each scoped_clock puts back the clock it found, so
 * nested ones must end in reverse order of creation.
 */
#include <halvex/common/clock.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace halvex::common {
namespace {
class system_clock_t final : public Clock {
public:
    time_point now() const override { return std::chrono::time_point_cast<duration>(std::chrono::system_clock::now()); }

    bool sleep_for(duration length, std::stop_token stop) override
    {
        if (stop.stop_requested()) {
            return false;
        }
        if (length <= duration::zero()) {
            return true;
        }
        // Capped at 365 days, so that adding a huge length to the present time cannot overflow; a
        // longer sleep ends early and still returns true.
        length = std::min<duration>(length, std::chrono::hours(24 * 365));
        if (!stop.stop_possible()) {
            std::this_thread::sleep_for(length);
            return true;
        }
        // A wait nobody notifies but the stop request.
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate is always false, so a spurious wake-up goes back to waiting; only the
        // timeout or a stop request ends this.
        woken.wait_for(lock, stop, length, [] { return false; });
        return !stop.stop_requested();
    }
};

struct current_slot {
    std::mutex mutex;  // guards clock
    std::shared_ptr<Clock> clock = Clock::system();
};

current_slot& slot()
{
    static current_slot instance;
    return instance;
}

std::shared_ptr<Clock> exchange_current(std::shared_ptr<Clock> clock)
{
    auto& current = slot();
    std::scoped_lock lock(current.mutex);
    // The old clock is handed out, so its last reference is not dropped under the mutex.
    return std::exchange(current.clock, std::move(clock));
}
}  // namespace

std::shared_ptr<Clock> Clock::system()
{
    static const std::shared_ptr<Clock> instance = std::make_shared<system_clock_t>();
    return instance;
}

std::shared_ptr<Clock> Clock::current()
{
    auto& current = slot();
    std::scoped_lock lock(current.mutex);
    return current.clock;
}

scoped_clock::scoped_clock(std::shared_ptr<Clock> clock) : previous_(exchange_current(std::move(clock)))
{
}

scoped_clock::~scoped_clock()
{
    exchange_current(std::move(previous_));
}

}  // namespace halvex::common
