/*
 * A clock whose time moves only on request, so that waiting code can run without real delays. One
 * mutex guards the time, the recorded sleeps and the end times of blocked sleepers; one condition
 * variable announces changes. In advancing mode a sleep moves the time itself, otherwise it blocks
 * until advance() reaches its end or a stop is requested.
 */
#include <halvex/common/manual_clock.hpp>

#include <algorithm>

namespace halvex::common {

ManualClock::ManualClock(sleeping mode, time_point start) : mode_(mode), now_(start)
{
}

Clock::time_point ManualClock::now() const
{
    std::scoped_lock lock(mutex_);
    return now_;
}

bool ManualClock::sleep_for(duration length, std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) {
        return false;
    }
    if (length <= duration::zero()) {
        return true;
    }
    // Without this cap, a sleep of duration::max() would overflow the addition to now_ below.
    length = std::min<duration>(length, std::chrono::hours(24 * 365));
    sleeps_.push_back(length);
    const time_point end = now_ + length;
    if (mode_ == sleeping::advances) {
        now_ = std::max(now_, end);
        changed_.notify_all();
        return true;
    }
    // Two sleepers may share an end time; erasing by iterator later removes just this one.
    const auto entry = ends_.insert(end);
    changed_.notify_all();
    const bool reached = changed_.wait(lock, stop, [&] { return now_ >= end; });
    ends_.erase(entry);
    changed_.notify_all();
    return reached;
}

void ManualClock::advance(duration length)
{
    std::scoped_lock lock(mutex_);
    now_ += std::max(length, duration::zero());
    changed_.notify_all();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return sleepers_locked() >= count; });
}

std::vector<Clock::duration> ManualClock::sleeps() const
{
    std::scoped_lock lock(mutex_);
    return sleeps_;
}

std::size_t ManualClock::sleepers_locked() const
{
    // A sleeper whose end the time has reached is waking, not sleeping.
    return static_cast<std::size_t>(std::distance(ends_.upper_bound(now_), ends_.end()));
}

}  // namespace halvex::common
