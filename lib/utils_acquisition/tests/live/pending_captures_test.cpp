// The pending captures of a live context: filing, the busy check, take, fail, expiry and a withdrawn registration,
// on a manual clock.
#include "live/pending_captures.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/manual_clock.hpp>

namespace {
using namespace std::chrono_literals;
using halvex::acquisition::pending_captures;
constexpr std::uint64_t unassigned = pending_captures::unassigned;

enum class action {
    take,
    fail,
    expire
};
enum class outcome {
    waiting,
    measurement,
    failed,
    given_up,
    broken
};

// Each row walks one capture through its life: filed, perhaps given an id, released or withdrawn,
// the clock moved by `advanced`, then one `act`. Expiry takes no id, so `acted_on` has no effect
// in the `expire` rows.
struct PendingCase {
    const char* name;
    std::uint64_t filed_under;  // `unassigned`: the capture never learns its id
    bool released;              // false: the registration withdraws the capture as it goes
    std::chrono::milliseconds advanced;
    action act;
    std::uint64_t acted_on;
    outcome expected;
    // The ids still pending after the act; a capture without an id is listed as `unassigned`
    // rather than left out.
    std::vector<std::uint64_t> left;
};

// Polls with a zero wait, so an unanswered capture yields `waiting` instead of blocking the test.
// exception_invalid_state has its own handler ahead of runtime_error, which keeps an expiry apart
// from the error handed to fail(). A future_error is a logic_error, so the runtime_error handler
// lets it through to the last one.
outcome outcome_of(const std::shared_future<pending_captures::measurement_ptr>& future)
{
    if (future.wait_for(0s) != std::future_status::ready) {
        return outcome::waiting;
    }
    try {
        future.get();
        return outcome::measurement;
    } catch (const halvex::common::exception_invalid_state&) {
        return outcome::given_up;
    } catch (const std::runtime_error&) {
        return outcome::failed;
    } catch (const std::future_error&) {
        return outcome::broken;
    }
}

class PendingCaptures : public ::testing::TestWithParam<PendingCase> {
protected:
    // Declared before pending_, because members are initialised in declaration order and pending_
    // is built from this clock. Both hold the same object, so advancing it here moves the time
    // pending_ sees.
    std::shared_ptr<halvex::common::ManualClock> clock_ = std::make_shared<halvex::common::ManualClock>();
    pending_captures pending_{clock_};
};

TEST_P(PendingCaptures, AnswersOrKeepsTheCaptureAsFiled)
{
    const auto& row = GetParam();
    auto future = pending_.file();
    ASSERT_TRUE(future);
    {
        // The inner scope ends the registration before the clock moves and the act runs, so a
        // withdrawal by its destructor has already happened by then.
        pending_captures::registration registration(pending_);
        if (row.filed_under != unassigned) {
            // The expiry lies 1 s after filing. The row advanced by 1 s still waits and the one
            // advanced by 1001 ms is given up, so a capture lasts through its expiry instant and
            // goes only after it.
            registration.assign(row.filed_under, clock_->now(), clock_->now() + 1s);
        }
        if (row.released) {
            registration.release();
        }
    }
    clock_->advance(row.advanced);
    switch (row.act) {
    case action::take:
        // An id that does not match, or `unassigned`, takes nothing and the capture stays. A match
        // hands over the capture with its promise; a null measurement is enough, as outcome_of
        // looks only at whether get() returns.
        if (auto taken = pending_.take(row.acted_on)) {
            taken->promise.set_value(nullptr);
        }
        break;
    case action::fail: pending_.fail(row.acted_on, std::make_exception_ptr(std::runtime_error("dropped"))); break;
    case action::expire: pending_.expire(); break;
    }
    EXPECT_EQ(outcome_of(*future), row.expected);
    EXPECT_EQ(pending_.ids(), row.left);
}

// In the last row the unreleased registration drops the capture with its promise unanswered, so
// the future reports a broken promise and the later take of id 5 finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Filing, PendingCaptures,
    ::testing::Values(PendingCase{"taken_by_its_id", 5, true, 0ms, action::take, 5, outcome::measurement, {}},
                      PendingCase{"other_id_takes_nothing", 5, true, 0ms, action::take, 6, outcome::waiting, {5}},
                      PendingCase{"unassigned_waits_for_no_frame_set",
                                  unassigned,
                                  true,
                                  0ms,
                                  action::take,
                                  unassigned,
                                  outcome::waiting,
                                  {unassigned}},
                      PendingCase{"failed_by_its_id", 5, true, 0ms, action::fail, 5, outcome::failed, {}},
                      PendingCase{"kept_until_its_expiry", 5, true, 1s, action::expire, 5, outcome::waiting, {5}},
                      PendingCase{
                          "given_up_after_its_expiry", 5, true, 1001ms, action::expire, 5, outcome::given_up, {}},
                      PendingCase{"unassigned_never_expires",
                                  unassigned,
                                  true,
                                  1000h,
                                  action::expire,
                                  unassigned,
                                  outcome::waiting,
                                  {unassigned}},
                      PendingCase{"withdrawn_unless_released", 5, false, 0ms, action::take, 5, outcome::broken, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PendingCapturesBusy, OneCaptureAtATimeAndAnExpiredOneMakesRoom)
{
    const auto clock = std::make_shared<halvex::common::ManualClock>();
    pending_captures pending(clock);
    const auto first = pending.file();
    ASSERT_TRUE(first);
    EXPECT_FALSE(pending.file());  // busy
    {
        pending_captures::registration registration(pending);
        registration.assign(3, clock->now(), clock->now() + 10ms);
        registration.release();
    }
    // Having an id does not free the slot: the released capture still waits for its frame set.
    EXPECT_FALSE(pending.file());
    clock->advance(11ms);
    // 11 ms is past the 10 ms expiry. file() clears the expired capture itself, with no call of
    // expire() here, and the first future ends as given up.
    const auto second = pending.file();
    ASSERT_TRUE(second);
    EXPECT_EQ(outcome_of(*first), outcome::given_up);
    EXPECT_EQ(pending.ids(), std::vector<std::uint64_t>{unassigned});
}

// A camera may deliver the first frame set before its trigger call returns the id: the capture is answered, and
// the late assignment files nothing again.
TEST(PendingCapturesBusy, AssignmentAfterTheAnswerFilesNothing)
{
    pending_captures pending(std::make_shared<halvex::common::ManualClock>());
    const auto future = pending.file();
    ASSERT_TRUE(future);
    pending_captures::registration registration(pending);
    registration.assign(1, {}, pending_captures::time_point::max());
    auto taken = pending.take(1);
    ASSERT_TRUE(taken);
    taken->promise.set_value(nullptr);
    // The registration is still alive although take(1) has removed its capture. Assigning 2 must
    // not bring an entry back, or ids() would no longer be empty.
    registration.assign(2, {}, pending_captures::time_point::max());
    registration.release();
    EXPECT_TRUE(pending.ids().empty());
    EXPECT_EQ(outcome_of(*future), outcome::measurement);
}

}  // namespace
