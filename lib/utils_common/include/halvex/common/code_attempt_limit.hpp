#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

#include <halvex/common/export.hpp>
#include <halvex/common/one_time_code.hpp>

namespace halvex::common {
/// Limits guesses at one service unlock: after 5 refused codes in a row, codes are refused unchecked for 1 minute;
/// each further lock-out before a code is accepted lasts twice as long, up to 1 hour. An accepted code resets both.
/// Each unlock keeps its own process-wide instance (their seeds differ, so guesses at one tell nothing about
/// another). Thread-safe.
class HALVEX_EXPORT code_attempt_limit {
public:
    static constexpr std::uint32_t failures_before_lock_out = 5;
    static constexpr std::uint64_t first_lock_out_s = 60;
    static constexpr std::uint64_t longest_lock_out_s = 3600;

    explicit code_attempt_limit(seconds_clock clock = system_seconds);

    /// False without calling `check` while locked out; otherwise the answer of `check`, counted. An exception of
    /// `check` reaches the caller and counts as a refusal.
    bool try_code(const std::function<bool()>& check);
    /// The same, asking `clock` for "now" instead of the clock given at construction: a process-wide limit is built
    /// once, while its callers (and their tests) pass the clock at each call.
    bool try_code(const std::function<bool()>& check, const seconds_clock& clock);
    /// Whether codes are refused unchecked now.
    bool locked_out() const;

private:
    void count_refusal(std::uint64_t now_s);  // with mutex_ held

    seconds_clock clock_;
    // Guards the three counters below, and is held during the check on purpose: concurrent guesses are serialised,
    // so no number of threads gets more tries than the limit. The check reads a seed file and runs no caller code.
    mutable std::mutex mutex_;
    std::uint32_t failures_ = 0;
    std::uint64_t next_lock_out_s_ = first_lock_out_s;
    std::uint64_t locked_until_s_ = 0;
};
}  // namespace halvex::common
