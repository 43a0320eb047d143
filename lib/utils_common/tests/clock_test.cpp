// The clock seam: a manual clock's sleepers wake only when the test moves the time, and a stop request ends a
// sleep on either clock.
#include <halvex/common/clock.hpp>
#include <halvex/common/manual_clock.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace halvex::common {
namespace {
using namespace std::chrono_literals;
using duration = Clock::duration;

// Steps the time in two moves, 60 ms and then 40 ms, so that a 100 ms sleep is seen once still
// pending and once finished.
TEST(ManualClock, SleeperWakesOnceTheTimeReachesItsEnd)
{
    ManualClock clock;
    const auto start = clock.now();
    auto slept = std::async(std::launch::async, [&] { return clock.sleep_for(100ms); });
    // Must come before the first advance. If the other thread began its sleep only after the time
    // had moved, its 100 ms would count from the later start, and the second advance would not
    // reach the end.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(60ms);
    EXPECT_TRUE(clock.wait_for_sleepers(1));  // still ahead of the time
    EXPECT_EQ(slept.wait_for(0s), std::future_status::timeout);
    clock.advance(40ms);
    EXPECT_TRUE(slept.get());
    // With a bound of 0 ms this is a plain question, answered at once: nobody is asleep any more.
    EXPECT_FALSE(clock.wait_for_sleepers(1, 0ms));
    EXPECT_EQ(clock.now() - start, 100ms);
    // The sleep is recorded once with the length asked for, not as the two steps of 60 ms and 40
    // ms.
    EXPECT_EQ(clock.sleeps(), std::vector<duration>{100ms});
}

TEST(ManualClock, AdvancingClockMovesByEverySleepAndRecordsOnlyRealOnes)
{
    ManualClock clock(ManualClock::sleeping::advances);
    const auto start = clock.now();
    EXPECT_TRUE(clock.sleep_for(400ms));
    EXPECT_TRUE(clock.sleep_for(0ms));
    EXPECT_TRUE(clock.sleep_for(-5ms));
    EXPECT_TRUE(clock.sleep_for(duration::max()));  // a year at most
    clock.advance(-1s);                             // time never runs back
    // Only the first and fourth sleeps add time: 400 ms and the capped year. The zero sleep, the
    // negative sleep and the advance by -1 s leave the time where it was.
    EXPECT_EQ(clock.now() - start, 400ms + std::chrono::hours(24 * 365));
    EXPECT_EQ(clock.sleeps(), (std::vector<duration>{400ms, std::chrono::hours(24 * 365)}));
}

struct StopCase {
    const char* name;
    bool manual;
    bool stop_first;  // requested before the sleep begins
};

class ClockStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ClockStop, StopRequestEndsASleep)
{
    // The manual clock is never advanced in this test, so only the stop request can end its
    // one-hour sleep.
    const auto clock = GetParam().manual ? std::shared_ptr<Clock>(std::make_shared<ManualClock>()) : Clock::system();
    std::stop_source stop;
    if (GetParam().stop_first) {
        stop.request_stop();
    }
    auto slept = std::async(std::launch::async,
                            [&] { return clock->sleep_for(std::chrono::hours(1), stop.get_token()); });
    // Makes sure the manual sleeper is really asleep before the stop. The row that stops first
    // skips this, because its sleep may return without ever counting as a sleeper.
    if (GetParam().manual && !GetParam().stop_first) {
        ASSERT_TRUE(static_cast<ManualClock&>(*clock).wait_for_sleepers(1));
    }
    // For the rows that stopped first this second request changes nothing.
    stop.request_stop();
    ASSERT_EQ(slept.wait_for(20s), std::future_status::ready);  // only a hang reaches the bound
    // False tells the caller that the sleep was cut short, where a completed sleep returns true.
    EXPECT_FALSE(slept.get());
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockStop,
                         ::testing::Values(StopCase{"manual_while_asleep", true, false},
                                           StopCase{"manual_before", true, true},
                                           StopCase{"system_meanwhile", false, false},
                                           StopCase{"system_before", false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ScopedClock, PutsItsClockInPlaceWhileItLives)
{
    EXPECT_EQ(Clock::current(), Clock::system());
    const auto manual = std::make_shared<ManualClock>();
    {
        // The inner block ends the life of in_place before the last checks, which expect the
        // system clock back.
        scoped_clock in_place(manual);
        EXPECT_EQ(Clock::current(), manual);
    }
    EXPECT_EQ(Clock::current(), Clock::system());
    EXPECT_TRUE(Clock::system()->sleep_for(0ms));
}

}  // namespace
}  // namespace halvex::common
