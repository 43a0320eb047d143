// Polling and collecting asynchronous-call handles, over futures made here with std::promise and std::async.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/common/translation.hpp>

#include "registries.hpp"
#include "settings_folder.hpp"
#include "vurex.h"

namespace {
using halvex::common::relayed_types::update_status;
using status_future = std::shared_future<update_status>;

// The text mark_last_error leaves behind. Finding it unchanged after a call shows that the call
// wrote no last error; finding another text shows that it did.
constexpr const char* marker_text = "input 'i_path' cannot be NULL in function: vurex_measurement_load";

using vurex_test::fresh_settings;

class AsyncCall : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test reaches into the
    // registry of a library that did not start.
    void SetUp() override { ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK); }

    // Puts a future straight into the registry that the C functions look handles up in, so each
    // test decides the state of the call itself.
    static int store(status_future future) { return halvex::sdk::store(halvex::sdk::_asyncCallVault, future); }
    // Counted in the registry itself, which tells an erased entry from a handle variable that was
    // only set to 0.
    static std::size_t stored() { return halvex::sdk::use(halvex::sdk::_asyncCallVault).get_accessor()->size(); }
    /// Leaves a known text as the last error.
    static void mark_last_error()
    {
        int handle = 0;
        // Only the path is bad here, since the output pointer is valid. A failing ASSERT leaves
        // this helper alone; the calling test goes on.
        ASSERT_EQ(vurex_measurement_load(nullptr, &handle), VUREX_STATUS_ERROR);
        ASSERT_STREQ(vurex_get_last_error_msg(), marker_text);
    }
};

// One future in each state, polled and then collected once with a timeout.
struct Source {
    // Lives as long as the test body: if it were destroyed unanswered, the pending future would
    // turn into a broken one.
    std::promise<update_status> promise;
    std::atomic<bool> ran{false};  // the deferred work has run
};

struct Row {
    const char* name;
    std::function<status_future(Source&)> make;
    int poll;  // what vurex_async_call_status writes
    int timeout_ms;
    int result;        // of vurex_async_call_get
    const char* text;  // the last error afterwards; nullptr: the marker, unchanged
    bool consumed;
};

status_future answered(Source& source, update_status value)
{
    // The shared state exists from the promise's construction, so the value may be set before the
    // future is fetched. The future is then ready from the start.
    source.promise.set_value(value);
    return source.promise.get_future().share();
}

status_future deferred(Source& source)
{
    // Starts no thread. The lambda runs on the thread that first waits without a limit, while a
    // timed wait only reports the deferred state. It refers to source, which must therefore
    // outlive that wait.
    return std::async(std::launch::deferred,
                      [&source] {
                          source.ran = true;
                          return update_status::done;
                      })
        .share();
}

class AsyncCallCollect : public AsyncCall, public ::testing::WithParamInterface<Row> {};

TEST_P(AsyncCallCollect, PollsAndCollectsByState)
{
    // For deferred_with_timeout: the poll writes DEFERRED, collecting with 50 ms returns DEFERRED,
    // the handle and the single entry stay, and the second collection with 0 runs the work,
    // returns OK and leaves 0 entries.
    const Row& row = GetParam();
    Source source;
    int handle = store(row.make(source));
    // A successful collection sets handle to 0, so the issued number is kept for the later
    // comparisons and for the second attempt.
    const int issued = handle;

    mark_last_error();
    int state = 0;
    ASSERT_EQ(vurex_async_call_status(handle, &state), VUREX_STATUS_OK);
    EXPECT_EQ(state, row.poll);
    EXPECT_STREQ(vurex_get_last_error_msg(), marker_text);
    EXPECT_FALSE(source.ran);  // polling never runs deferred work

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vurex_async_call_get(&handle, row.timeout_ms), row.result);
    EXPECT_STREQ(vurex_get_last_error_msg(), row.text ? row.text : marker_text);
    EXPECT_EQ(handle, row.consumed ? 0 : issued);
    EXPECT_EQ(stored(), row.consumed ? 0u : 1u);
    // Only the lower bound is checked, because a busy machine can stretch the wait by an unknown
    // amount.
    if (row.result == VUREX_STATUS_TIMEOUT) {
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(row.timeout_ms));
    }
    if (row.consumed) {
        // The old number must be refused once its entry is gone, and a refused collection leaves
        // the caller's variable as it was.
        int again = issued;
        EXPECT_EQ(vurex_async_call_get(&again, 0), VUREX_STATUS_ERROR);
        EXPECT_STREQ(vurex_get_last_error_msg(), "Element does not exist.");
        EXPECT_EQ(again, issued);
        return;
    }
    // The handle stayed: answer what is open, then a collection without limit succeeds.
    if (row.poll == VUREX_STATUS_TIMEOUT) {
        // Only the pending row gets here. A deferred future has no promise to answer; the
        // unlimited collection below runs its work.
        source.promise.set_value(update_status::done);
        ASSERT_EQ(vurex_async_call_status(handle, &state), VUREX_STATUS_OK);
        EXPECT_EQ(state, VUREX_STATUS_OK);
    }
    // The first collection replaced the marker with its timeout or deferred text, so it is set
    // again before checking that success writes nothing.
    mark_last_error();
    EXPECT_EQ(vurex_async_call_get(&handle, 0), VUREX_STATUS_OK);
    EXPECT_STREQ(vurex_get_last_error_msg(), marker_text);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(stored(), 0u);
}

// A timeout of 0 means no limit, which is why the same deferred future stays with 50 but is
// consumed with 0. An overwritten or failed call is consumed as well: its outcome has been
// delivered.
INSTANTIATE_TEST_SUITE_P(
    States, AsyncCallCollect,
    ::testing::Values(Row{"applied", [](Source& s) { return answered(s, update_status::done); }, VUREX_STATUS_OK, 0,
                          VUREX_STATUS_OK, nullptr, true},
                      Row{"applied_with_timeout", [](Source& s) { return answered(s, update_status::done); },
                          VUREX_STATUS_OK, 50, VUREX_STATUS_OK, nullptr, true},
                      Row{"overwritten", [](Source& s) { return answered(s, update_status::overwritten); },
                          VUREX_STATUS_OK, 0, VUREX_STATUS_OVERWRITTEN, "Async call overwritten by another call.",
                          true},
                      Row{"failed",
                          [](Source& s) {
                              s.promise.set_exception(std::make_exception_ptr(halvex::common::exception_invalid_value(
                                  halvex::to_wmsg("integration time out of range"), 1)));
                              return s.promise.get_future().share();
                          },
                          VUREX_STATUS_OK, 0, VUREX_STATUS_ERROR, "integration time out of range", true},
                      Row{"deferred_with_timeout", deferred, VUREX_STATUS_DEFERRED, 50, VUREX_STATUS_DEFERRED,
                          "Async call not started yet.", false},
                      Row{"deferred_without_limit", deferred, VUREX_STATUS_DEFERRED, 0, VUREX_STATUS_OK, nullptr, true},
                      Row{"pending", [](Source& s) { return s.promise.get_future().share(); }, VUREX_STATUS_TIMEOUT, 50,
                          VUREX_STATUS_TIMEOUT, "async call not finished yet (poll timeout)", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(AsyncCall, DeferredWorkRunsOnlyWhenCollectedWithoutLimit)
{
    Source source;
    int handle = store(deferred(source));
    EXPECT_EQ(vurex_async_call_get(&handle, 50), VUREX_STATUS_DEFERRED);
    EXPECT_FALSE(source.ran);
    // A negative timeout also waits without limit, like the 0 used in the table.
    EXPECT_EQ(vurex_async_call_get(&handle, -1), VUREX_STATUS_OK);
    EXPECT_TRUE(source.ran);
}

TEST_F(AsyncCall, BrokenPromiseIsAFailure)
{
    int handle = 0;
    {
        // Leaving the block destroys the promise unanswered, which stores a broken_promise error
        // in the future. Its wording depends on the standard library, so only the 'ok' text is
        // ruled out below.
        std::promise<update_status> abandoned;
        handle = store(abandoned.get_future().share());
    }
    EXPECT_EQ(vurex_async_call_get(&handle, 0), VUREX_STATUS_ERROR);
    EXPECT_EQ(handle, 0);
    EXPECT_STRNE(vurex_get_last_error_msg(), "Last function returned 'ok'.");
}

TEST_F(AsyncCall, UnknownHandlesAndNullPointers)
{
    int state = 99;
    EXPECT_EQ(vurex_async_call_status(4711, &state), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "Element does not exist.");
    EXPECT_EQ(state, 99);
    int handle = 4711;
    EXPECT_EQ(vurex_async_call_get(&handle, 0), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "Element does not exist.");
    EXPECT_EQ(handle, 4711);
    // This handle exists, so the null output is the only reason for the refusal.
    EXPECT_EQ(vurex_async_call_status(store(status_future()), nullptr), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "input 'o_status' cannot be NULL in function: vurex_async_call_status");
    EXPECT_EQ(vurex_async_call_get(nullptr, 0), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "input 'io_pAsync' cannot be NULL in function: vurex_async_call_get");
}

// Both collectors must find the handle before the first consumes it; one that comes later finds nothing, which is
// a different case, so the attempt is repeated until both were in time.
TEST_F(AsyncCall, TwoCollectorsOfOneHandleShareTheOutcome)
{
    bool both_in_time = false;
    for (int attempt = 0; attempt < 50 && !both_in_time; ++attempt) {
        std::promise<update_status> promise;
        const int issued = store(promise.get_future().share());
        int first = issued, second = issued;
        int first_result = 0, second_result = 0;
        // Shows that both threads are running, not that they have looked the handle up; hence the
        // repeated attempts.
        std::latch started(2);
        {
            // The jthread destructors join at the end of the block, so the results are read only
            // after both calls have returned.
            std::jthread a([&] {
                started.count_down();
                first_result = vurex_async_call_get(&first, 0);
            });
            std::jthread b([&] {
                started.count_down();
                second_result = vurex_async_call_get(&second, 0);
            });
            started.wait();
            promise.set_value(update_status::overwritten);
        }
        EXPECT_EQ(stored(), 0u);
        if (first_result == VUREX_STATUS_ERROR || second_result == VUREX_STATUS_ERROR) {
            EXPECT_EQ(first_result == VUREX_STATUS_ERROR ? first : second, issued);  // the late one kept its number
            continue;
        }
        both_in_time = true;
        EXPECT_EQ(first_result, VUREX_STATUS_OVERWRITTEN);
        EXPECT_EQ(second_result, VUREX_STATUS_OVERWRITTEN);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 0);
    }
    EXPECT_TRUE(both_in_time);
}

TEST_F(AsyncCall, ShutDownReleasesTheRegistry)
{
    // The temporary promise dies with this statement, so shutdown meets an entry that nobody
    // collected.
    store(std::promise<update_status>().get_future().share());
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    EXPECT_EQ(halvex::sdk::_asyncCallVault, nullptr);
    int state = 0;
    EXPECT_EQ(vurex_async_call_status(1, &state), VUREX_STATUS_ERROR);
}
}  // namespace
