// C calls from several threads on one acquisition context: settings, getters, components and asynchronous handles
// on a live context, captures and the queue on a replay context, while another thread creates and frees contexts.
// Nothing fails that should not, and nothing deadlocks.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition_c_fixture.hpp"
#include "vurex.h"

namespace {
using acquisition_c::AcquisitionC;
using acquisition_c::last_error;

// Sets the length of the thread loops; the polling threads run three times as many. The replay
// test also derives its expected capture count from it.
constexpr int rounds = 30;

/// Runs each body on a thread of its own and returns the failures they counted; a deadlock fails the test.
int run_together(const std::vector<std::function<int()>>& bodies)
{
    std::vector<std::future<int>> running;
    for (const auto& body : bodies) {
        // The launch policy is needed: without it the library may defer a body until get(), and
        // the bodies would then run one after another instead of together.
        running.push_back(std::async(std::launch::async, body));
    }
    int failures = 0;
    for (auto& thread : running) {
        // The five minutes start anew for each future in turn, so four stuck threads are not
        // waited for together; the first one to exceed its time ends the run.
        if (thread.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
            // Returning from here instead would hang, because the destructor of a future made by
            // std::async waits for its thread.
            ADD_FAILURE() << "a thread did not finish";
            std::abort();  // a deadlock: the threads cannot be joined
        }
        failures += thread.get();
    }
    return failures;
}

// Gives 1 or 0 so that callers can add up the results. VUREX_STATUS_OVERWRITTEN is accepted too,
// since two threads of the live test set the frame rate of one context at the same time.
int failed(int status)
{
    return status == VUREX_STATUS_OK || status == VUREX_STATUS_OVERWRITTEN ? 0 : 1;
}

// Four threads use one live context: direct setters, asynchronous setters, getters, and creation
// of further contexts. Capturing locals by reference is fine, because run_together returns only
// after its threads have finished.
TEST_F(AcquisitionC, ThreadsShareALiveContext)
{
    const int context = live_context();
    const int calib = calibration();
    const int failures = run_together({
        [&] {
            int count = 0;
            for (int i = 0; i < rounds; ++i) {
                // The values cycle with different periods, so the combinations vary: round 4 sets
                // a frame rate of 6, an integration time of 14 and a gain of 1.
                count += failed(vurex_acq_cont_fps_set(context, 5.0 + i % 3));
                count += failed(vurex_acq_cont_integration_time_set(context, 10.0 + i % 5));
                count += failed(vurex_comp_gain_set(context, 0, 1.0 + i % 2));
            }
            return count;
        },
        [&] {
            int count = 0;
            for (int i = 0; i < rounds; ++i) {
                int call = 0;
                count += failed(vurex_acq_cont_fps_set_async(context, &call, 7.0));
                // A time-out status would count as a failure, so the test relies on 0 waiting
                // until the call is finished.
                count += failed(vurex_async_call_get(&call, 0));
                count += failed(vurex_comp_integration_time_factor_set_async(context, 0, &call, 1.0 + i % 2));
                // Even rounds give the handle up without collecting it, possibly while the call is
                // still running; odd rounds wait for it. Both ways of ending a handle are thus
                // exercised under load.
                count += i % 2 == 0 ? failed(vurex_async_call_free(&call)) : failed(vurex_async_call_get(&call, 0));
            }
            return count;
        },
        [&] {
            int count = 0;
            vurex_session_info_t* info = vurex_session_info_allocate();
            vurex_component_info_t* component = vurex_component_info_allocate();
            for (int i = 0; i < rounds * 3; ++i) {
                int number = 0;
                double value = 0.0;
                char text[256];
                count += failed(vurex_acq_cont_get_state(context, &number));
                count += failed(vurex_acq_cont_fps_get(context, &value));
                count += failed(vurex_comp_gain_get(context, 0, &value));
                count += failed(vurex_comp_pixel_format_get(context, 0, text));
                count += failed(vurex_acq_cont_get_component_info(context, 0, component));
                count += failed(vurex_acq_cont_get_session_info(context, info));
                // Writes back what was just read, so the setter takes part in the contention
                // without introducing new values.
                count += failed(vurex_acq_cont_set_session_info(context, info));
            }
            vurex_component_info_free(component);
            vurex_session_info_free(info);
            return count;
        },
        [&] {
            // Creations hold the context registry; every other call waits for them.
            int count = 0;
            for (int i = 0; i < 3; ++i) {
                int other = 0;
                count += failed(vurex_acq_cont_create_from_calib(calib, &other));
                // Freed in the same round, so this thread adds at most one further context at a
                // time.
                count += failed(vurex_acq_cont_free(&other));
            }
            return count;
        },
    });
    EXPECT_EQ(failures, 0) << last_error();
}

TEST_F(AcquisitionC, ThreadsShareAReplayContext)
{
    int context = replay_context();
    ASSERT_EQ(vurex_acq_cont_fps_set(context, 100.0), VUREX_STATUS_OK);
    // Atomic because the two capturing threads both increment it.
    std::atomic<int> captured{0};
    const int failures = run_together({
        [&] {
            int count = 0;
            for (int i = 0; i < rounds; ++i) {
                int measurement = 0;
                count += failed(vurex_acq_cont_capture(context, &measurement, 0));
                count += failed(vurex_measurement_free(&measurement));
                ++captured;
            }
            return count;
        },
        [&] {
            int count = 0;
            for (int i = 0; i < rounds; ++i) {
                int capture = 0;
                int measurement = 0;
                count += failed(vurex_acq_cont_capture_async(context, &capture));
                count += failed(vurex_async_capture_get(&capture, 0, &measurement));
                count += failed(vurex_measurement_free(&measurement));
                // Without a handle the measurement goes into the context's queue, where the third
                // thread takes it alongside those of the continuous run.
                count += failed(vurex_acq_cont_capture_async(context, nullptr));
                ++captured;
            }
            return count;
        },
        [&] {
            int count = 0;
            count += failed(vurex_acq_cont_continuous_set(context, 1));
            for (int i = 0; i < rounds; ++i) {
                int measurement = 0;
                // Waits up to 20 seconds. Anything but OK, a time-out included, counts as one
                // failure, and only a delivered measurement is freed.
                const int status = vurex_acq_cont_get_next_measurement(context, &measurement, 20000);
                count += status == VUREX_STATUS_OK ? failed(vurex_measurement_free(&measurement)) : 1;
            }
            count += failed(vurex_acq_cont_continuous_set(context, 0));
            return count;
        },
        [&] {
            int count = 0;
            for (int i = 0; i < rounds * 3; ++i) {
                int number = 0;
                count += failed(vurex_acq_cont_queue_used_get(context, &number));
                count += failed(vurex_acq_cont_has_next_measurement(context, &number));
                // Switches between 100 and 101, so the frame rate keeps changing while the other
                // threads capture.
                count += failed(vurex_acq_cont_fps_set(context, 100.0 + i % 2));
            }
            return count;
        },
    });
    EXPECT_EQ(failures, 0) << last_error();
    // Each capturing thread adds one per round whatever the status, 30 + 30 = 60. This shows that
    // both loops ran to their end; failed calls are caught by the check above.
    EXPECT_EQ(captured.load(), 2 * rounds);
    // Done only after the threads have ended, as they use this variable by reference and freeing
    // sets it to 0.
    EXPECT_EQ(vurex_acq_cont_free(&context), VUREX_STATUS_OK);
}

}  // namespace
