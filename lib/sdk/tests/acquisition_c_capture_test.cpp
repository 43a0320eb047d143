// Captures and the measurement queue through the C interface: single and asynchronous captures, their handles, and
// continuous acquisition into the queue, on the simulated camera of the sample calibration and on the replay of a
// session file recorded from it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "acquisition_c_fixture.hpp"
#include "vurex.h"

namespace {
namespace fs = std::filesystem;
using acquisition_c::AcquisitionC;
using acquisition_c::last_error;
using acquisition_c::ok_text;

constexpr int queue_wait_ms = 20000;  // generous: the machine running the tests may be heavily loaded

// ---- Replay ---------------------------------------------------------------------------------------------------------

TEST_F(AcquisitionC, ReplayCapturesAreNamedLikeFreshOnes)
{
    const int context = replay_context();
    int measurement = 0;
    ASSERT_EQ(vurex_acq_cont_capture(context, &measurement, 0), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(last_error(), ok_text);
    EXPECT_EQ(name_of(measurement), "Auto_001_0000");
    ASSERT_EQ(vurex_acq_cont_capture(context, &measurement, 1000), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(name_of(measurement), "Auto_002_0000");

    vurex_session_info_t* info = vurex_session_info_allocate();
    std::snprintf(info->name, sizeof info->name, "%s", "run");
    info->session_no = 5;
    info->sequence_no = 0;
    ASSERT_EQ(vurex_acq_cont_set_session_info(context, info), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_acq_cont_capture(context, &measurement, 0), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(name_of(measurement), "run_006_0000");
    ASSERT_EQ(vurex_acq_cont_get_session_info(context, info), VUREX_STATUS_OK);
    EXPECT_STREQ(info->name, "run");
    EXPECT_EQ(info->session_no, 6);
    EXPECT_EQ(info->sequence_no, 0);
    vurex_session_info_free(info);

    // The capture went to this call only, not into the queue.
    int has = -7;
    ASSERT_EQ(vurex_acq_cont_has_next_measurement(context, &has), VUREX_STATUS_OK);
    EXPECT_EQ(has, 0);
}

TEST_F(AcquisitionC, CaptureAsyncWithoutHandleFeedsTheQueue)
{
    const int context = replay_context();
    int measurement = 5;
    EXPECT_EQ(vurex_acq_cont_get_next_measurement(context, &measurement, 0), VUREX_STATUS_NO_MEASUREMENT);
    EXPECT_EQ(last_error(), "No measurement available.");
    EXPECT_EQ(measurement, 0);

    ASSERT_EQ(vurex_acq_cont_capture_async(context, nullptr), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(last_error(), ok_text);
    ASSERT_EQ(vurex_acq_cont_get_next_measurement(context, &measurement, queue_wait_ms), VUREX_STATUS_OK)
        << last_error();
    EXPECT_EQ(name_of(measurement), "Auto_001_0000");
    int used = -1;
    ASSERT_EQ(vurex_acq_cont_queue_used_get(context, &used), VUREX_STATUS_OK);
    EXPECT_EQ(used, 0);
}

TEST_F(AcquisitionC, AsyncCaptureHandleLifeCycle)
{
    const int context = replay_context();
    int capture = 77;
    ASSERT_EQ(vurex_acq_cont_capture_async(context, &capture), VUREX_STATUS_OK) << last_error();
    ASSERT_GT(capture, 0);

    // A finished capture polls 1 every time, and polling neither ends the handle nor touches the last error.
    mark_last_error();
    for (int poll = 0; poll < 3; ++poll) {
        int status = 0;
        ASSERT_EQ(vurex_async_capture_status(capture, &status), VUREX_STATUS_OK);
        EXPECT_EQ(status, VUREX_STATUS_OK);
    }
    EXPECT_EQ(last_error(), marker_text);

    const int collected = capture;
    int measurement = 5;
    ASSERT_EQ(vurex_async_capture_get(&capture, 1, &measurement), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(last_error(), marker_text);
    EXPECT_EQ(capture, 0);
    EXPECT_EQ(name_of(measurement), "Auto_001_0000");
    int status = 0;
    EXPECT_EQ(vurex_async_capture_status(collected, &status), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    int again = collected;
    measurement = 5;
    EXPECT_EQ(vurex_async_capture_get(&again, 0, &measurement), VUREX_STATUS_ERROR);
    EXPECT_EQ(measurement, 0);
    EXPECT_EQ(again, collected);

    // Released before it was collected; freeing 0 and a freed handle are no errors.
    int released = 0;
    ASSERT_EQ(vurex_acq_cont_capture_async(context, &released), VUREX_STATUS_OK);
    EXPECT_GT(released, collected);
    const int number = released;
    mark_last_error();
    ASSERT_EQ(vurex_async_capture_free(&released), VUREX_STATUS_OK);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(last_error(), marker_text);
    EXPECT_EQ(vurex_async_capture_free(&released), VUREX_STATUS_OK);
    int stale = number;
    EXPECT_EQ(vurex_async_capture_free(&stale), VUREX_STATUS_OK);
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(vurex_async_capture_status(number, &status), VUREX_STATUS_ERROR);

    // The handle does not belong to the context: it outlives it.
    int pending = 0;
    ASSERT_EQ(vurex_acq_cont_capture_async(context, &pending), VUREX_STATUS_OK);
    int freed_context = context;
    ASSERT_EQ(vurex_acq_cont_free(&freed_context), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_async_capture_get(&pending, 0, &measurement), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(name_of(measurement), "Auto_003_0000");
}

TEST_F(AcquisitionC, ReplayContinuousFillsTheQueue)
{
    const int context = replay_context();
    ASSERT_EQ(vurex_acq_cont_fps_set(context, 50.0), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 1), VUREX_STATUS_OK) << last_error();
    for (int taken = 0; taken < 5; ++taken) {
        int measurement = 0;
        ASSERT_EQ(vurex_acq_cont_get_next_measurement(context, &measurement, queue_wait_ms), VUREX_STATUS_OK)
            << last_error();
        EXPECT_NE(measurement, 0);
    }
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 0), VUREX_STATUS_OK) << last_error();
}

// ---- Live ---------------------------------------------------------------------------------------------------------

/// A copy of the sample calibration whose camera does not run in mode Software: it starts stopped, and the mode's
/// script sets the passive trigger mode, which does not start it. Its software triggers wait until continuous
/// acquisition runs the camera.
fs::path stalled_calibration(const fs::path& folder)
{
    std::ifstream in(AcquisitionC::sample() / "init.xml", std::ios::binary);
    std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : {std::pair<std::string, std::string>{R"(id="init_running" value="true")",
                                                                       R"(id="init_running" value="false")"},
                                   std::pair<std::string, std::string>{R"(deviceID="simcam0" value="Software")",
                                                                       R"(deviceID="simcam0" value="Passive")"}}) {
        const auto at = document.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            document.replace(at, from.size(), to);
        }
    }
    const fs::path directory = folder / "stalled";
    fs::create_directories(directory);
    std::ofstream(directory / "init.xml", std::ios::binary) << document;
    return directory;
}

/// An initialized live context on the stalled copy of the sample calibration, in mode Software.
int stalled_context(const fs::path& folder)
{
    int calibration = 0;
    EXPECT_EQ(vurex_calib_create_from_path(stalled_calibration(folder).c_str(), &calibration), VUREX_STATUS_OK)
        << last_error();
    int context = 0;
    EXPECT_EQ(vurex_acq_cont_create_from_calib(calibration, &context), VUREX_STATUS_OK) << last_error();
    AcquisitionC::wait_ready(context);
    return context;
}

/// Runs the camera; the context stays in mode Internal.
void start_camera(int context)
{
    ASSERT_EQ(vurex_acq_cont_operation_mode_set(context, VUREX_OPERATION_MODE_INTERNAL), VUREX_STATUS_OK)
        << last_error();
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 1), VUREX_STATUS_OK) << last_error();
}

TEST_F(AcquisitionC, LiveCaptureTimesOutThenDelivers)
{
    int measurement = 0;
    ASSERT_EQ(vurex_acq_cont_capture(live_context(), &measurement, 0), VUREX_STATUS_OK) << last_error();
    EXPECT_NE(measurement, 0);
    EXPECT_EQ(last_error(), ok_text);
    EXPECT_EQ(name_of(measurement).rfind("Auto_001_", 0), 0U) << name_of(measurement);

    // A stopped camera serves no trigger: the capture cannot finish within its time-out, and goes on.
    const int stalled = stalled_context(folder_);
    measurement = 5;
    EXPECT_EQ(vurex_acq_cont_capture(stalled, &measurement, 100), VUREX_STATUS_TIMEOUT);
    EXPECT_EQ(last_error(), "Async capture not finished yet (poll timeout).");
    EXPECT_EQ(measurement, 0);
}

TEST_F(AcquisitionC, LiveAsyncCaptureTimesOutThenDelivers)
{
    const int context = stalled_context(folder_);
    int capture = 0;
    ASSERT_EQ(vurex_acq_cont_capture_async(context, &capture), VUREX_STATUS_OK) << last_error();
    const int number = capture;
    int status = 0;
    ASSERT_EQ(vurex_async_capture_status(capture, &status), VUREX_STATUS_OK);
    EXPECT_EQ(status, VUREX_STATUS_TIMEOUT);  // running, not finished
    int measurement = 5;
    EXPECT_EQ(vurex_async_capture_get(&capture, 1, &measurement), VUREX_STATUS_TIMEOUT);
    EXPECT_EQ(last_error(), "Async capture not finished yet (poll timeout).");
    EXPECT_EQ(capture, number);  // the handle stays
    EXPECT_EQ(measurement, 0);

    // Running, the camera serves the trigger it owes, and the capture delivers.
    start_camera(context);
    ASSERT_EQ(vurex_async_capture_get(&capture, queue_wait_ms, &measurement), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(capture, 0);
    EXPECT_NE(measurement, 0);
    EXPECT_EQ(vurex_async_capture_status(number, &status), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
}

// A continuous run stops the camera when it ends; software captures afterwards work as in a fresh context.
TEST_F(AcquisitionC, LiveCaptureAfterAContinuousRun)
{
    const int context = live_context();
    ASSERT_EQ(vurex_acq_cont_operation_mode_set(context, VUREX_OPERATION_MODE_INTERNAL), VUREX_STATUS_OK)
        << last_error();
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 1), VUREX_STATUS_OK) << last_error();
    int measurement = 0;
    ASSERT_EQ(vurex_acq_cont_get_next_measurement(context, &measurement, queue_wait_ms), VUREX_STATUS_OK)
        << last_error();
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 0), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_acq_cont_operation_mode_set(context, VUREX_OPERATION_MODE_SOFTWARE), VUREX_STATUS_OK)
        << last_error();
    for (int shot = 0; shot < 2; ++shot) {
        measurement = 0;
        EXPECT_EQ(vurex_acq_cont_capture(context, &measurement, queue_wait_ms), VUREX_STATUS_OK) << last_error();
        EXPECT_NE(measurement, 0);
    }
}

TEST_F(AcquisitionC, LiveCaptureIntoTheQueue)
{
    const int context = live_context();
    ASSERT_EQ(vurex_acq_cont_capture_async(context, nullptr), VUREX_STATUS_OK) << last_error();
    int measurement = 0;
    ASSERT_EQ(vurex_acq_cont_get_next_measurement(context, &measurement, queue_wait_ms), VUREX_STATUS_OK)
        << last_error();
    EXPECT_NE(measurement, 0);
    int size = 0;
    ASSERT_EQ(vurex_acq_cont_queue_size_set(context, -1), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_acq_cont_queue_size_get(context, &size), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(size, -1);
}

TEST_F(AcquisitionC, LiveInternalModeFillsTheQueue)
{
    const int context = live_context();
    ASSERT_EQ(vurex_acq_cont_operation_mode_set(context, VUREX_OPERATION_MODE_INTERNAL), VUREX_STATUS_OK)
        << last_error();
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 1), VUREX_STATUS_OK) << last_error();
    for (int taken = 0; taken < 3; ++taken) {
        int measurement = 0;
        ASSERT_EQ(vurex_acq_cont_get_next_measurement(context, &measurement, queue_wait_ms), VUREX_STATUS_OK)
            << last_error();
        EXPECT_NE(measurement, 0);
    }
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 0), VUREX_STATUS_OK) << last_error();
}

}  // namespace
