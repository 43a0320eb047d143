// Relayed values and clamped numbers: the contract between the thread that asks for a change and the one that
// applies it.
#include <halvex/common/relayed.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>

#include <halvex/test/recording_sink.hpp>

namespace {
using halvex::common::clampy;
using halvex::common::relayed;
using halvex::common::relayed_types::update_status;
using status_future = std::shared_future<update_status>;

// A wait of zero seconds only polls, so an unanswered change shows as not ready and the test
// doesn't block.
bool is_ready(const status_future& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// One sequence of changes and answers, and what the futures it kept hold afterwards.
struct RelayedRow {
    const char* name;
    // Gets a fresh relayed<int>, performs the steps and returns the futures to be judged, in the
    // order of the expected list.
    std::function<std::vector<status_future>(relayed<int>&)> run;
    std::vector<const char*> expected;  // per future: "done", "overwritten", "failed", "open"
};

// Turns the state of a future into the word used in the tables. Any status other than done reads
// as "overwritten".
const char* outcome(const status_future& future)
{
    // Must come before get(), which would wait for ever on a change that nobody answers.
    if (!is_ready(future)) {
        return "open";
    }
    // Only std::runtime_error counts as "failed". A broken promise raises std::future_error, which
    // derives from std::logic_error, and would pass through this handler.
    try {
        return future.get() == update_status::done ? "done" : "overwritten";
    } catch (const std::runtime_error&) {
        return "failed";
    }
}

class RelayedChange : public ::testing::TestWithParam<RelayedRow> {};

TEST_P(RelayedChange, AnswersReachTheLatestChangeOnce)
{
    // Has to outlive the outcome() calls below: destroying it with a change unanswered breaks the
    // promise, and a future expected to be "open" would be ready with an error.
    relayed<int> value;
    const auto futures = GetParam().run(value);
    // Fatal on purpose, since the loop indexes the expected list by the position of the future.
    ASSERT_EQ(futures.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < futures.size(); ++i) {
        EXPECT_STREQ(outcome(futures[i]), GetParam().expected[i]) << "future " << i;
    }
}

// Together the rows state the protocol: a new change settles the one before it at once, an answer
// or failure goes to the newest pending change only, and after that the change is closed.
INSTANTIATE_TEST_SUITE_P(Sequences, RelayedChange,
                         ::testing::Values(RelayedRow{"second_change_overwrites_the_first",
                                                      [](relayed<int>& v) {
                                                          // Elements of a braced list are evaluated from left
                                                          // to right, so 1 is set before 2 and the first
                                                          // future is the overwritten one.
                                                          return std::vector{v.set(1), v.set(2)};
                                                      },
                                                      {"overwritten", "open"}},
                                           RelayedRow{"answer_reaches_the_newer_change",
                                                      [](relayed<int>& v) {
                                                          auto first = v.set(1);
                                                          auto second = v.set(2);
                                                          // By now the first future was already settled by the
                                                          // second set(), so this single answer can only go to
                                                          // the second.
                                                          v.answer(update_status::done);
                                                          return std::vector{first, second};
                                                      },
                                                      {"overwritten", "done"}},
                                           RelayedRow{"answer_without_pending_change_does_nothing",
                                                      [](relayed<int>& v) {
                                                          auto first = v.set(1);
                                                          v.answer(update_status::done);
                                                          // Nothing is pending any more, so neither this
                                                          // answer nor the late exception may alter the stored
                                                          // "done". A std::promise that is satisfied twice
                                                          // throws std::future_error, so these calls must not
                                                          // reach a used one.
                                                          v.answer(update_status::overwritten);
                                                          v.set_exception(
                                                              std::make_exception_ptr(std::runtime_error("late")));
                                                          return std::vector{first};
                                                      },
                                                      {"done"}},
                                           RelayedRow{"failure_reaches_the_latest_change",
                                                      [](relayed<int>& v) {
                                                          auto first = v.set(1);
                                                          v.set_exception(
                                                              std::make_exception_ptr(std::runtime_error("refused")));
                                                          return std::vector{first};
                                                      },
                                                      {"failed"}},
                                           RelayedRow{"assignment_overwrites_without_a_future",
                                                      [](relayed<int>& v) {
                                                          auto first = v.set(1);
                                                          // Plain assignment gives the caller no future to
                                                          // watch, but it still replaces the pending change
                                                          // and has to settle its future as overwritten.
                                                          v = 2;
                                                          return std::vector{first};
                                                      },
                                                      {"overwritten"}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Relayed, KeepsTheLatestValueAndPendingFlag)
{
    relayed<std::string> value;
    EXPECT_FALSE(value.pending());
    EXPECT_EQ(value.value(), "");
    // The returned future is dropped here; the change stays pending without anybody holding it.
    value.set("Mono12");
    // Replaces one pending change with another, so the flag stays set until a single answer()
    // clears it.
    value = "Mono8";
    EXPECT_TRUE(value.pending());
    EXPECT_EQ(value.value(), "Mono8");
    value.answer(update_status::done);
    EXPECT_FALSE(value.pending());
}

// Steps back by one change and not to the last applied value: with 1 applied, 2 overwritten and 3
// refused, value() ends at 2 and not at 1.
TEST(Relayed, RefusedChangePutsBackTheValueItReplaced)
{
    relayed<int> value;
    value.set(1);
    // Settles the first change, so that an applied value lies beneath the two that follow.
    value.answer(update_status::done);
    const auto overwritten = value.set(2);
    const auto refused = value.set(3);
    value.refuse(std::make_exception_ptr(std::runtime_error("refused")));
    EXPECT_STREQ(outcome(overwritten), "overwritten");
    EXPECT_STREQ(outcome(refused), "failed");
    EXPECT_EQ(value.value(), 2);  // the value the refused change replaced
    EXPECT_FALSE(value.pending());
    value.refuse(std::make_exception_ptr(std::runtime_error("late")));  // answered already: nothing changes
    EXPECT_EQ(value.value(), 2);
}

TEST(Relayed, DestroyedWithAChangeUnansweredBreaksItsPromise)
{
    // Declared outside the block so that the future survives the object that issued it.
    status_future kept;
    {
        relayed<double> value;
        kept = value.set(2.5);
    }
    // Fatal, because get() on a future that is not ready would block the test.
    ASSERT_TRUE(is_ready(kept));
    // outcome() can't be used here, as it doesn't catch std::future_error; the error code is
    // checked directly instead.
    try {
        kept.get();
        FAIL() << "no failure stored";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

// The future is ready without any relayed object or answer() behind it, so code that waits on it
// returns immediately.
TEST(Relayed, NoopPromiseIsDoneAtOnce)
{
    const auto future = halvex::common::relayed_types::noop_promise();
    ASSERT_TRUE(is_ready(future));
    EXPECT_EQ(future.get(), update_status::done);
}

TEST(Clampy, DefaultsSpanTheType)
{
    const clampy<double> real;
    EXPECT_EQ(real.value(), std::numeric_limits<double>::min());
    EXPECT_EQ(real.minimum(), std::numeric_limits<double>::min());
    EXPECT_EQ(real.maximum(), std::numeric_limits<double>::max());
    const clampy<unsigned> counted;
    EXPECT_EQ(counted.value(), 0u);
    EXPECT_EQ(counted.minimum(), 0u);
    EXPECT_EQ(counted.maximum(), std::numeric_limits<unsigned>::max());
}

// Limits act at two moments: set_limits() pulls the present value inside, and later assignments
// are pulled inside as they arrive. The ends belong to the range, so 500 becomes exactly 100 and
// 0.001 becomes exactly 0.01.
TEST(Clampy, NewLimitsClampTheValueAndLaterAssignments)
{
    clampy<double> high;
    // Assigned before the limits are narrowed, so that set_limits() itself has something to clamp.
    high = 500.0;
    high.set_limits(0.01, 100.0);
    EXPECT_EQ(high.value(), 100.0);
    clampy<double> low;
    low = 0.001;
    low.set_limits(0.01, 100.0);
    EXPECT_EQ(low.value(), 0.01);
    // A value inside the limits passes unchanged; without this step a clampy stuck at its minimum
    // would go unnoticed.
    low = 50.0;
    EXPECT_EQ(low.value(), 50.0);
    low = -3.0;
    EXPECT_EQ(low.value(), 0.01);
}

TEST(Clampy, NotANumberIsKeptUnchanged)
{
    clampy<double> value;
    value.set_limits(1.0, 2.0);
    value = std::nan("");
    // NaN compares unequal even to itself, so EXPECT_EQ could not confirm it.
    EXPECT_TRUE(std::isnan(value.value()));
}

// Captures what the halvex logger writes while limits are refused. The logger owns the sink, and
// the fixture keeps the record book shared with it so that the tests can read the lines
// afterwards.
class ClampyLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        halvex::get_logger()->add_sink(std::make_unique<halvex::test::recording_sink>("clampy", book_));
    }
    // Initialised during construction and therefore ready when SetUp() hands it to the sink.
    std::shared_ptr<halvex::test::record_book> book_ = std::make_shared<halvex::test::record_book>();
};

// A refused pair must leave no trace in the object. Had the limits 5 and 5 been stored before the
// check, the value 4 and the old limits 1 and 10 would not all survive.
TEST_F(ClampyLimits, EqualLimitsAreRefusedAndLoggedAsDouble)
{
    clampy<double> value;
    value.set_limits(1.0, 10.0);
    value = 4.0;
    EXPECT_THROW(value.set_limits(5.0, 5.0), halvex::common::exception_invalid_value);
    // The whole list is compared, so a second log line would fail the test as well as a wrong
    // text.
    EXPECT_EQ(book_->texts(),
              std::vector<std::string>{
                  "halvex::clampy received invalid limits: minimum >= maximum (min=5.000000, max=5.000000)"});
    EXPECT_EQ(value.value(), 4.0);
    EXPECT_EQ(value.minimum(), 1.0);
    EXPECT_EQ(value.maximum(), 10.0);
}

TEST_F(ClampyLimits, UnsignedLimitsPrintAsUnsigned)
{
    clampy<unsigned> value;
    // 4000000000 doesn't fit a signed 32-bit integer and would print as -294967296 there; going
    // through double would add six decimals.
    EXPECT_THROW(value.set_limits(4000000000u, 7u), halvex::common::exception_invalid_value);
    EXPECT_EQ(
        book_->texts(),
        std::vector<std::string>{"halvex::clampy received invalid limits: minimum >= maximum (min=4000000000, max=7)"});
}
}  // namespace
