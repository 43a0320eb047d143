/*
 * Checks how a limit on wrong codes counts refusals, locks out and recovers, with time held in a
 * plain variable that the tests move by hand. Each attempt hands the limit a callback that judges
 * the code, and a counter in that callback shows whether the code was looked at or refused
 * outright. Five refusals start a lock-out, and an accepted code clears both the count and the
 * length that lock-outs have grown to.
 */
#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include <halvex/common/code_attempt_limit.hpp>

namespace {
using halvex::common::code_attempt_limit;

class CodeAttemptLimit : public ::testing::Test {
protected:
    std::uint64_t now_s = 1'700'000'000;
    int checks = 0;
    // Reads now_s anew at each call, so moving the variable moves the limit's time.
    code_attempt_limit limit{[this] { return now_s; }};

    bool attempt(bool right)
    {
        return limit.try_code([&] {
            ++checks;
            return right;
        });
    }
    void fail_times(int n)
    {
        for (int i = 0; i < n; ++i) {
            EXPECT_FALSE(attempt(false));
        }
    }
};

TEST_F(CodeAttemptLimit, FiveRefusalsLockOutForAMinuteUnchecked)
{
    fail_times(4);
    EXPECT_FALSE(limit.locked_out());
    EXPECT_TRUE(attempt(true));  // an accepted code resets the count
    fail_times(5);
    EXPECT_TRUE(limit.locked_out());
    // Four refusals, one accepted code and five more refusals make ten checks.
    EXPECT_EQ(checks, 10);

    EXPECT_FALSE(attempt(true));  // the right code too is refused, unchecked
    // Still locked at 59 s and free at 60 s, so the attempts refused meanwhile do not prolong the
    // lock-out.
    now_s += 59;
    EXPECT_FALSE(attempt(true));
    EXPECT_EQ(checks, 10);
    now_s += 1;
    EXPECT_FALSE(limit.locked_out());
    EXPECT_TRUE(attempt(true));
    EXPECT_EQ(checks, 11);
}

TEST_F(CodeAttemptLimit, LockOutsDoubleUpToAnHourUntilACodeIsAccepted)
{
    std::uint64_t expected = 60;
    for (int round = 0; round < 9; ++round) {
        fail_times(5);
        now_s += expected - 1;
        EXPECT_TRUE(limit.locked_out()) << "round " << round;
        now_s += 1;
        EXPECT_FALSE(limit.locked_out()) << "round " << round;
        // The rounds expect 60, 120, 240, 480, 960 and 1920 s. The next doubling would be 3840 s,
        // so the last three rounds stay at 3600 s.
        expected = std::min<std::uint64_t>(expected * 2, 3600);
    }
    EXPECT_TRUE(attempt(true));
    fail_times(5);
    // One minute is enough again, because the accepted code also reset the doubling.
    now_s += 60;
    EXPECT_FALSE(limit.locked_out());
}

TEST_F(CodeAttemptLimit, FailingCheckCountsAsRefusal)
{
    fail_times(4);
    // The exception reaches the caller, yet the attempt is counted as the fifth refusal.
    EXPECT_THROW(limit.try_code([]() -> bool { throw std::invalid_argument("bad seed"); }), std::invalid_argument);
    EXPECT_TRUE(limit.locked_out());
}

}  // namespace

TEST(CodeAttemptLimitClock, TheClockOfEachCallDecidesTheLockOut)
{
    // Built with a clock stuck at 0, as a process-wide limit built before its callers pass their own clock.
    code_attempt_limit limit{[] { return std::uint64_t{0}; }};
    std::uint64_t now_s = 1'700'000'000;
    const halvex::common::seconds_clock clock = [&] { return now_s; };
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(limit.try_code([] { return false; }, clock));
    }
    // The right code is refused because the lock-out is measured on the clock passed in. Measured
    // on the built-in clock, stuck at 0, it would never end.
    EXPECT_FALSE(limit.try_code([] { return true; }, clock));
    now_s += 60;
    EXPECT_TRUE(limit.try_code([] { return true; }, clock));
}
