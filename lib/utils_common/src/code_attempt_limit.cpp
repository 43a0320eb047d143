/*
 * Runs a code check under a mutex and, after enough refusals, blocks further attempts for a period
 * that doubles each time up to a maximum. A blocked attempt returns false without running the
 * check or being counted; an accepted code resets both the count and the period.
 */
#include <halvex/common/code_attempt_limit.hpp>

#include <algorithm>
#include <utility>

namespace halvex::common {

code_attempt_limit::code_attempt_limit(seconds_clock clock) : clock_(std::move(clock))
{
}

bool code_attempt_limit::try_code(const std::function<bool()>& check)
{
    return try_code(check, clock_);
}

bool code_attempt_limit::try_code(const std::function<bool()>& check, const seconds_clock& clock)
{
    std::scoped_lock lock(mutex_);
    if (clock() < locked_until_s_) {
        return false;
    }
    bool accepted = false;
    try {
        accepted = check();
    } catch (...) {
        // A check that throws counts as a refusal, so failing this way gives no free attempts.
        count_refusal(clock());
        throw;
    }
    if (!accepted) {
        count_refusal(clock());
        return false;
    }
    failures_ = 0;
    next_lock_out_s_ = first_lock_out_s;
    return true;
}

void code_attempt_limit::count_refusal(std::uint64_t now_s)
{
    if (++failures_ < failures_before_lock_out) {
        return;
    }
    failures_ = 0;
    locked_until_s_ = now_s + next_lock_out_s_;
    next_lock_out_s_ = std::min(next_lock_out_s_ * 2, longest_lock_out_s);
}

bool code_attempt_limit::locked_out() const
{
    std::scoped_lock lock(mutex_);
    return clock_() < locked_until_s_;
}

}  // namespace halvex::common
