// The acquisition family of the C interface: contexts, their state, session information, components, settings and
// handles, on live contexts of the sample calibration (its simulated camera) and on replay contexts of a session file
// recorded from that camera. Each test is its own process: the library is started once.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition_c_fixture.hpp"
#include "vurex.h"

namespace {
using acquisition_c::AcquisitionC;
using acquisition_c::last_error;
using acquisition_c::ok_text;

// Takes a ready context through the component queries and checks that two routes to the same fact
// agree: the info record of component 0 and the direct getter for its pixel format. It then
// oversteps the component count by one and looks at what the refused call leaves behind.
TEST_F(AcquisitionC, LiveContextFromACalibration)
{
    const int context = live_context();
    EXPECT_GT(context, 0);
    int count = -1;
    ASSERT_EQ(vurex_acq_cont_get_component_count(context, &count), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(count, 1);

    vurex_component_info_t* info = vurex_component_info_allocate();
    ASSERT_EQ(vurex_acq_cont_get_component_info(context, 0, info), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(last_error(), ok_text);
    EXPECT_EQ(info->type, 0);  // a camera
    EXPECT_STREQ(info->display_name, "Simulated Camera");
    // The getter takes no buffer length, so the caller has to bring an array large enough for the
    // text and its terminator.
    char format[256];
    ASSERT_EQ(vurex_comp_pixel_format_get(context, 0, format), VUREX_STATUS_OK) << last_error();
    EXPECT_STREQ(info->pixel_format, format);
    // Guards the comparison above, which two empty strings would also satisfy.
    EXPECT_NE(std::strlen(format), 0U);

    // One component only: the live context refuses the next index itself, and the record stays as it was.
    std::memset(info->display_name, 'x', 8);
    EXPECT_EQ(vurex_acq_cont_get_component_info(context, 1, info), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Device not in list. Invalid calibration.");
    // The memset replaced "Simulate" and left "d Camera" with its terminator behind it, so exactly
    // eight bytes are compared. A refused call that cleared or refilled the record would change
    // them.
    EXPECT_EQ(std::string(info->display_name, 8), "xxxxxxxx");
    vurex_component_info_free(info);

    int mode = 0;
    ASSERT_EQ(vurex_acq_cont_operation_mode_get(context, &mode), VUREX_STATUS_OK);
    EXPECT_EQ(mode, VUREX_OPERATION_MODE_SOFTWARE);  // the calibration's start mode
}

// One loaded session file serves two contexts. The second argument of the creation chooses the
// kind: 0 gives a live context on the calibration stored in the file, 2 a replay of its frames.
// The test sets the two side by side: readiness, component count, and the settings a replay
// reports.
TEST_F(AcquisitionC, ContextsFromASessionFile)
{
    // Runs the recording program first if this test's folder holds no recording yet, so the call
    // can take far longer than a plain load.
    const int session = open_session("recorded.qv3s");

    int live = 0;
    ASSERT_EQ(vurex_acq_cont_create_from_session_file(session, 0, &live), VUREX_STATUS_OK) << last_error();
    wait_ready(live);
    int count = -1;
    ASSERT_EQ(vurex_acq_cont_get_component_count(live, &count), VUREX_STATUS_OK);
    EXPECT_EQ(count, 1);

    int replay = 0;
    ASSERT_EQ(vurex_acq_cont_create_from_session_file(session, 2, &replay), VUREX_STATUS_OK) << last_error();
    // Contexts of both kinds draw their numbers from one sequence, and the waiting and counting in
    // between use none up.
    EXPECT_EQ(replay, live + 1);
    int state = -1;
    ASSERT_EQ(vurex_acq_cont_get_state(replay, &state), VUREX_STATUS_OK);
    EXPECT_EQ(state, 2);  // at once: a replay has no device to wait for
    ASSERT_EQ(vurex_acq_cont_get_component_count(replay, &count), VUREX_STATUS_OK);
    EXPECT_EQ(count, 0);
    vurex_component_info_t* info = vurex_component_info_allocate();
    // With a component count of 0, even index 0 is out of range. The message differs from the one
    // a live context gives for an index beyond its list.
    EXPECT_EQ(vurex_acq_cont_get_component_info(replay, 0, info), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Device node does not exist");
    vurex_component_info_free(info);

    // The replay takes frame rate and mode from the recording.
    double fps = 0.0;
    ASSERT_EQ(vurex_acq_cont_fps_get(replay, &fps), VUREX_STATUS_OK);
    EXPECT_EQ(fps, 10.0);
    int mode = 0;
    ASSERT_EQ(vurex_acq_cont_operation_mode_get(replay, &mode), VUREX_STATUS_OK);
    // The sample calibration starts in Software, as LiveContextFromACalibration checks, so
    // Internal here cannot be the calibration's start mode showing through.
    EXPECT_EQ(mode, VUREX_OPERATION_MODE_INTERNAL);
}

// A successful state query must not touch the last-error slot, unlike the component query in
// LiveContextFromACalibration, which leaves the "ok" text there. Code that polls the state can
// therefore still report an earlier error.
TEST_F(AcquisitionC, GetStateLeavesTheLastError)
{
    int context = 0;
    // Created without wait_ready, so the state may still be on its way to 2. That is why the
    // checks below accept the whole range from 0 to 2.
    ASSERT_EQ(vurex_acq_cont_create_from_calib(calibration(), &context), VUREX_STATUS_OK) << last_error();
    // Set after the creation, so that the state query is the only library call between the marker
    // and the check.
    mark_last_error();
    int state = -1;
    ASSERT_EQ(vurex_acq_cont_get_state(context, &state), VUREX_STATUS_OK);
    EXPECT_GE(state, 0);
    EXPECT_LE(state, 2);
    EXPECT_EQ(last_error(), marker_text);
}

TEST_F(AcquisitionC, SessionInfoRoundTrip)
{
    const int context = live_context();
    vurex_session_info_t* info = vurex_session_info_allocate();
    ASSERT_EQ(vurex_acq_cont_get_session_info(context, info), VUREX_STATUS_OK) << last_error();
    // The values of a context on which nobody has set any session information yet.
    EXPECT_STREQ(info->name, "Auto");
    EXPECT_EQ(info->session_no, 0);
    EXPECT_EQ(info->sequence_no, 0);

    std::strcpy(info->name, "run");
    info->session_no = 5;
    info->sequence_no = 7;
    ASSERT_EQ(vurex_acq_cont_set_session_info(context, info), VUREX_STATUS_OK) << last_error();
    vurex_session_info_t* back = vurex_session_info_allocate();
    // Fills the whole record with non-zero bytes, so that the zeros found behind the name below
    // can only have been written by the getter.
    std::memset(back, 'x', sizeof *back);
    ASSERT_EQ(vurex_acq_cont_get_session_info(context, back), VUREX_STATUS_OK);
    EXPECT_STREQ(back->name, "run");
    // The three letters and these 253 bytes make up the 256 bytes of the field. Passing the length
    // to the constructor keeps the comparison from stopping at the first zero.
    EXPECT_EQ(std::string(back->name + 3, 253), std::string(253, '\0'));  // zero-filled to the end
    EXPECT_EQ(back->session_no, 5);
    EXPECT_EQ(back->sequence_no, 7);

    // 256 name bytes without a zero: all of them are the name, which comes back cut to 255 and terminated.
    std::memset(info->name, 'n', sizeof info->name);
    ASSERT_EQ(vurex_acq_cont_set_session_info(context, info), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_acq_cont_get_session_info(context, back), VUREX_STATUS_OK);
    // Reading the field as a C string runs to the first zero. A result of exactly 255 letters
    // therefore also shows that the last of the 256 bytes is the terminator.
    EXPECT_EQ(std::string(back->name), std::string(255, 'n'));
    vurex_session_info_free(back);
    vurex_session_info_free(info);
}

// Brackets three failed creations between two good ones. The difference between the two good
// handles shows whether a failure used up a number, and the output variable shows how far each
// failed call got.
TEST_F(AcquisitionC, HandleNumbersAcrossAFailedCreation)
{
    const int calib = calibration();
    int first = 0;
    ASSERT_EQ(vurex_acq_cont_create_from_calib(calib, &first), VUREX_STATUS_OK) << last_error();

    // A file without a stored calibration makes no live context: the output is 0 and no number is used up.
    const int empty = open_session("empty.qv3s");
    // A value that is neither 0 nor left over from a library call tells "written as 0" apart from
    // "not written". It is put back before each further attempt, since a failed call may have
    // cleared it.
    int failed = 77;
    EXPECT_EQ(vurex_acq_cont_create_from_session_file(empty, 0, &failed), VUREX_STATUS_ERROR);
    EXPECT_EQ(failed, 0);
    EXPECT_NE(last_error(), ok_text);
    // Nor a replay of it: the file holds no frame to replay.
    failed = 77;
    EXPECT_EQ(vurex_acq_cont_create_from_session_file(empty, 2, &failed), VUREX_STATUS_ERROR);
    EXPECT_EQ(failed, 0);
    // An unknown session file leaves the output alone.
    failed = 77;
    EXPECT_EQ(vurex_acq_cont_create_from_session_file(12345, 2, &failed), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    // The lookup of the session handle fails before the output is written, whereas the two
    // refusals above had a valid session and cleared it.
    EXPECT_EQ(failed, 77);

    int second = 0;
    ASSERT_EQ(vurex_acq_cont_create_from_calib(calib, &second), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(second, first + 1);
}

// Freeing is forgiving: 0 and a number already freed both succeed, and the variable ends as 0.
// Using a freed number in another call is an error, and what happens to that call's output depends
// on the function.
TEST_F(AcquisitionC, FreeZeroAndFreedHandles)
{
    int context = live_context();
    // Freeing sets the caller's variable to 0, so the number has to be copied first for the checks
    // on a stale handle.
    const int freed = context;
    ASSERT_EQ(vurex_acq_cont_free(&context), VUREX_STATUS_OK);
    EXPECT_EQ(context, 0);
    EXPECT_EQ(last_error(), ok_text);
    EXPECT_EQ(vurex_acq_cont_free(&context), VUREX_STATUS_OK);  // 0: nothing to do
    int again = freed;
    EXPECT_EQ(vurex_acq_cont_free(&again), VUREX_STATUS_OK);  // already freed: no error
    EXPECT_EQ(again, 0);

    int state = -7;
    EXPECT_EQ(vurex_acq_cont_get_state(freed, &state), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    // The state query leaves its output alone when the lookup fails. The next call does not, so a
    // caller cannot rely on one rule for both.
    EXPECT_EQ(state, -7);
    int has = 5;
    EXPECT_EQ(vurex_acq_cont_has_next_measurement(freed, &has), VUREX_STATUS_ERROR);
    EXPECT_EQ(has, -1);  // written before the lookup

    int next = 0;
    ASSERT_EQ(vurex_acq_cont_create_from_calib(calibration(), &next), VUREX_STATUS_OK);
    EXPECT_GT(next, freed);  // a number is never given out again
}

// ---- Settings -----------------------------------------------------------------------------------------------------

// A synchronous setter and its getter: the value read back after the setter returned.
struct SettingRow {
    // Becomes the suffix of the test's name through the generator at the end of the table, so it
    // has to be unique there and made of letters, digits and underscores.
    const char* name;
    // Returns the status of the whole operation. The asynchronous rows start the call and collect
    // it in here, so the test body needs no second path for them.
    std::function<int(int context)> set;
    // Reads into a double for integer settings too, which lets one column of expected values serve
    // the whole table.
    std::function<int(int context, double* read)> get;
    // Compared for exact equality. The values in the table, such as 0.5 and 20.0, are exactly
    // representable in binary, so no tolerance is needed.
    double expected;
};
// Joining the fixture with the parameter interface gives the test body both the context helpers
// and GetParam().
class AcquisitionCSetting : public AcquisitionC, public ::testing::WithParamInterface<SettingRow> {};

// Fits a getter with an int output to the table's double signature. An int converts to double
// without loss, and the getter's status is passed on, so the caller can still tell a failure from
// a value.
int get_int(int (*getter)(int, int*), int context, double* read)
{
    int value = -99;
    const int status = getter(context, &value);
    *read = value;
    return status;
}

// Each row runs as a test of its own on a fresh live context, so no row sees a setting made by
// another. The last error is checked between setter and getter, while it still belongs to the
// setter.
TEST_P(AcquisitionCSetting, ReadsBackWhatWasSet)
{
    const int context = live_context();
    ASSERT_EQ(GetParam().set(context), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(last_error(), ok_text);
    // No row expects -99, so a getter that reports success without writing its output fails the
    // comparison.
    double read = -99.0;
    ASSERT_EQ(GetParam().get(context, &read), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(read, GetParam().expected);
}

// The synchronous setters come first, then their asynchronous counterparts. The binning row
// differs from its neighbours: setting 7 is answered with OK, but the value read back is 1, so an
// accepted value need not be the one in force.
INSTANTIATE_TEST_SUITE_P(
    Live, AcquisitionCSetting,
    ::testing::Values(
        SettingRow{"fps", [](int c) { return vurex_acq_cont_fps_set(c, 5.0); }, vurex_acq_cont_fps_get, 5.0},
        SettingRow{"integration_time", [](int c) { return vurex_acq_cont_integration_time_set(c, 20.0); },
                   vurex_acq_cont_integration_time_get, 20.0},
        SettingRow{"average", [](int c) { return vurex_acq_cont_average_set(c, 3); },
                   [](int c, double* r) { return get_int(vurex_acq_cont_average_get, c, r); }, 3.0},
        SettingRow{"binning", [](int c) { return vurex_acq_cont_binning_set(c, 7); },
                   [](int c, double* r) { return get_int(vurex_acq_cont_binning_get, c, r); }, 1.0},
        SettingRow{"auto_exp_comp", [](int c) { return vurex_acq_cont_auto_exp_comp_set(c, 1.5); },
                   vurex_acq_cont_auto_exp_comp_get, 1.5},
        SettingRow{"operation_mode_internal", [](int c) { return vurex_acq_cont_operation_mode_set(c, 2); },
                   [](int c, double* r) { return get_int(vurex_acq_cont_operation_mode_get, c, r); }, 2.0},
        // Only the low 8 bits count: 257 is Software; the context starts in Software, so go to Internal first.
        SettingRow{"operation_mode_257",
                   [](int c) {
                       // 257 is 0x101, whose low byte is 1, and the start mode reads as 1 too.
                       // Without the step to 2, a setter that did nothing would pass. If that step
                       // fails, its status is returned and the second call is not made.
                       const int internal = vurex_acq_cont_operation_mode_set(c, 2);
                       return internal != VUREX_STATUS_OK ? internal : vurex_acq_cont_operation_mode_set(c, 257);
                   },
                   [](int c, double* r) { return get_int(vurex_acq_cont_operation_mode_get, c, r); }, 1.0},
        SettingRow{"fps_async",
                   [](int c) {
                       // The pattern of the asynchronous rows: if the start fails there is no
                       // handle to collect, so its status is the result; otherwise the collected
                       // status is. The row needs OK from the collecting call, so its second
                       // argument of 0 must let the call wait for the answer and not give up at
                       // once.
                       int call = 0;
                       const int started = vurex_acq_cont_fps_set_async(c, &call, 4.0);
                       return started != VUREX_STATUS_OK ? started : vurex_async_call_get(&call, 0);
                   },
                   vurex_acq_cont_fps_get, 4.0},
        SettingRow{"integration_time_async",
                   [](int c) {
                       int call = 0;
                       const int started = vurex_acq_cont_integration_time_set_async(c, &call, 30.0);
                       return started != VUREX_STATUS_OK ? started : vurex_async_call_get(&call, 0);
                   },
                   vurex_acq_cont_integration_time_get, 30.0},
        SettingRow{"average_async",
                   [](int c) {
                       int call = 0;
                       const int started = vurex_acq_cont_average_set_async(c, &call, 2);
                       return started != VUREX_STATUS_OK ? started : vurex_async_call_get(&call, 0);
                   },
                   [](int c, double* r) { return get_int(vurex_acq_cont_average_get, c, r); }, 2.0},
        SettingRow{"binning_async",
                   [](int c) {
                       int call = 0;
                       const int started = vurex_acq_cont_binning_set_async(c, &call, 1);
                       return started != VUREX_STATUS_OK ? started : vurex_async_call_get(&call, 0);
                   },
                   [](int c, double* r) { return get_int(vurex_acq_cont_binning_get, c, r); }, 1.0},
        SettingRow{"auto_exp_comp_async",
                   [](int c) {
                       int call = 0;
                       const int started = vurex_acq_cont_auto_exp_comp_set_async(c, &call, 0.5);
                       return started != VUREX_STATUS_OK ? started : vurex_async_call_get(&call, 0);
                   },
                   vurex_acq_cont_auto_exp_comp_get, 0.5},
        SettingRow{"operation_mode_async",
                   [](int c) {
                       int call = 0;
                       // 258 is 0x102, and its low byte 2 is Internal. The context starts in
                       // Software, so this row needs no step in between to show that something
                       // changed.
                       const int started = vurex_acq_cont_operation_mode_set_async(c, &call, 258);
                       return started != VUREX_STATUS_OK ? started : vurex_async_call_get(&call, 0);
                   },
                   [](int c, double* r) { return get_int(vurex_acq_cont_operation_mode_get, c, r); }, 2.0}),
    [](const auto& row) { return std::string(row.param.name); });

// Both setters must refuse a negative count. The asynchronous one does so in the starting call
// itself, not later through the handle.
TEST_F(AcquisitionC, NegativeAveragingIsRefused)
{
    const int context = live_context();
    // Puts a value in force that the final read can recognize, so the test also shows that neither
    // refusal changed the count.
    ASSERT_EQ(vurex_acq_cont_average_set(context, 3), VUREX_STATUS_OK) << last_error();

    // Taken as unsigned, -1 would ask for some four billion frames per measurement.
    EXPECT_EQ(vurex_acq_cont_average_set(context, -1), VUREX_STATUS_ERROR);
    EXPECT_NE(last_error(), ok_text);
    int call = 55;
    EXPECT_EQ(vurex_acq_cont_average_set_async(context, &call, INT_MIN), VUREX_STATUS_ERROR);
    EXPECT_EQ(call, 55);  // refused before any handle was made
    int count = 0;
    ASSERT_EQ(vurex_acq_cont_average_get(context, &count), VUREX_STATUS_OK);
    EXPECT_EQ(count, 3);
}

// A setting the camera or the context cannot take is refused with the reason, and the getter keeps the value in force.
struct RefusalRow {
    const char* name;
    // The value should differ from the one refused later; otherwise the final read could not tell
    // a kept value from a wrongly accepted one.
    std::function<int(int)> set_known;  // puts a known value in force
    std::function<int(int)> refused;
    // Only the start is compared, because a message may go on with text the table cannot know,
    // such as the calibration's name.
    const char* reason;  // the start of the last error
    std::function<int(int, double*)> get;
    double in_force;
};
class AcquisitionCRefusal : public AcquisitionC, public ::testing::WithParamInterface<RefusalRow> {};

// Puts a known value in force, provokes the refusal, checks the reason and reads the value back.
// For the asynchronous rows it does not matter whether the start or the collection reports the
// refusal, as both arrive here as one status.
TEST_P(AcquisitionCRefusal, NamesTheReasonAndKeepsTheValueInForce)
{
    const auto& row = GetParam();
    const int context = live_context();
    ASSERT_EQ(row.set_known(context), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(row.refused(context), VUREX_STATUS_ERROR);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with". The text is read before the getter runs, since a later call may replace it.
    EXPECT_EQ(last_error().rfind(row.reason, 0), 0u) << last_error();
    double read = -99.0;
    ASSERT_EQ(row.get(context, &read), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(read, row.in_force);
}

// Folds starting and collecting into one status, so a refusal row can treat the asynchronous
// setter like the synchronous one. The wait is limited, so a call that is never answered cannot
// hang the test.
int set_fps_async_and_wait(int context, double fps)
{
    int call = 0;
    const int started = vurex_acq_cont_fps_set_async(context, &call, fps);
    return started != VUREX_STATUS_OK ? started : vurex_async_call_get(&call, 60'000);
}

// The limit of 100 frames per second is exclusive: exactly 100 is refused, as is 250. The frame
// rate is tried through both setters. The last row ends its reason at the opening quote, where the
// calibration's name follows; RefusedModeNamesTheMode checks the text behind that name.
INSTANTIATE_TEST_SUITE_P(
    Live, AcquisitionCRefusal,
    ::testing::Values(
        RefusalRow{"fps_beyond_the_camera", [](int c) { return vurex_acq_cont_fps_set(c, 5.0); },
                   [](int c) { return vurex_acq_cont_fps_set(c, 100.0); },
                   "FPS test exception: the simulated camera runs below 100 frames per second, not at 100.",
                   vurex_acq_cont_fps_get, 5.0},
        RefusalRow{"fps_async_beyond_the_camera", [](int c) { return vurex_acq_cont_fps_set(c, 5.0); },
                   [](int c) { return set_fps_async_and_wait(c, 250.0); },
                   "FPS test exception: the simulated camera runs below 100 frames per second, not at 250.",
                   vurex_acq_cont_fps_get, 5.0},
        RefusalRow{"fps_zero", [](int c) { return vurex_acq_cont_fps_set(c, 5.0); },
                   [](int c) { return vurex_acq_cont_fps_set(c, 0.0); },
                   "The frame rate must be a positive number of frames per second; it is 0.", vurex_acq_cont_fps_get,
                   5.0},
        RefusalRow{"fps_negative", [](int c) { return vurex_acq_cont_fps_set(c, 5.0); },
                   [](int c) { return set_fps_async_and_wait(c, -5.0); },
                   "The frame rate must be a positive number of frames per second; it is -5.", vurex_acq_cont_fps_get,
                   5.0},
        RefusalRow{"average_zero", [](int c) { return vurex_acq_cont_average_set(c, 3); },
                   [](int c) { return vurex_acq_cont_average_set(c, 0); },
                   "The averaging count must be at least 1; it is 0.",
                   [](int c, double* r) { return get_int(vurex_acq_cont_average_get, c, r); }, 3.0},
        RefusalRow{"operation_mode_the_calibration_lacks",
                   [](int c) { return vurex_acq_cont_operation_mode_set(c, VUREX_OPERATION_MODE_INTERNAL); },
                   [](int c) { return vurex_acq_cont_operation_mode_set(c, VUREX_OPERATION_MODE_CHANGING); },
                   "The calibration '",
                   [](int c, double* r) { return get_int(vurex_acq_cont_operation_mode_get, c, r); },
                   static_cast<double>(VUREX_OPERATION_MODE_INTERNAL)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(AcquisitionC, RefusedModeNamesTheMode)
{
    const int context = live_context();
    EXPECT_EQ(vurex_acq_cont_operation_mode_set(context, VUREX_OPERATION_MODE_CHANGING), VUREX_STATUS_ERROR);
    const std::string text = last_error();
    // Searches in the middle of the message because the calibration's name stands before this
    // part. The quote at the start of the pattern is the one that closes the name.
    EXPECT_NE(text.find("' offers no operating mode 'Changing'."), std::string::npos) << text;
    int call = 55;
    EXPECT_EQ(vurex_acq_cont_operation_mode_set_async(context, &call, VUREX_OPERATION_MODE_CHANGING),
              VUREX_STATUS_ERROR);
    // Both setters must give the whole message alike, including the calibration's name, so a
    // caller sees the same reason either way.
    EXPECT_EQ(last_error(), text);
}

TEST_F(AcquisitionC, OverwrittenSettingGivesMinusEleven)
{
    const int context = live_context();
    // A setting still waiting for the camera when the next one arrives is answered "overwritten"; so may be the later
    // one, when the camera answers the earlier setting's request with it. The camera answers within some tens of
    // milliseconds, so a setting made right after another is nearly always overwritten; try until each kind was.
    bool async_seen = false;
    bool sync_seen = false;
    // Whether two settings collide depends on timing, so a single attempt proves nothing. OK is
    // accepted as an answer inside the loop, and only after it must both kinds have been seen. The
    // loop stops as soon as they have, or after 100 attempts.
    for (int attempt = 0; attempt < 100 && !(async_seen && sync_seen); ++attempt) {
        int first = 0;
        // The remainder is taken before the sum, so attempts 0, 1, 2 ask for 6, 7 and 6 frames per
        // second, and two attempts in a row never start with the same rate.
        ASSERT_EQ(vurex_acq_cont_fps_set_async(context, &first, 6.0 + attempt % 2), VUREX_STATUS_OK) << last_error();
        if (sync_seen) {
            ASSERT_EQ(vurex_acq_cont_fps_set_async(context, &first, 8.0), VUREX_STATUS_OK) << last_error();
        } else {
            // The synchronous setter, while a second thread sets too; each thread reads its own last error.
            std::thread later([context] { vurex_acq_cont_fps_set(context, 9.0); });
            const int status = vurex_acq_cont_fps_set(context, 8.0);
            // Copied at once, before this thread makes another library call that could replace the
            // text.
            const std::string text = last_error();
            later.join();
            if (status == VUREX_STATUS_OVERWRITTEN) {
                EXPECT_EQ(text, "Call overwritten by another call (race condition detected).");
                sync_seen = true;
            } else {
                EXPECT_EQ(status, VUREX_STATUS_OK) << text;
            }
        }
        const int collected = vurex_async_call_get(&first, 0);
        // The handle is used up whichever way the setting ended, so this is checked before the
        // status is looked at.
        EXPECT_EQ(first, 0);
        if (collected == VUREX_STATUS_OVERWRITTEN) {
            EXPECT_EQ(last_error(), "Async call overwritten by another call.");
            async_seen = true;
        } else {
            EXPECT_EQ(collected, VUREX_STATUS_OK) << last_error();
        }
    }
    EXPECT_TRUE(async_seen);
    EXPECT_TRUE(sync_seen);
    // The last setting is applied.
    ASSERT_EQ(vurex_acq_cont_fps_set(context, 4.0), VUREX_STATUS_OK) << last_error();
    double fps = 0.0;
    ASSERT_EQ(vurex_acq_cont_fps_get(context, &fps), VUREX_STATUS_OK);
    // None of the attempts asks for 4, only for 6, 7, 8 or 9, so this reading can come only from
    // the setting made after the loop.
    EXPECT_EQ(fps, 4.0);
}

// A switch made while an earlier one still runs its script overtakes it: only the earlier one may be answered
// overwritten, and the devices end in the later mode's set-up.
TEST_F(AcquisitionC, LaterModeSwitchIsNeverTheOverwrittenOne)
{
    const int context = live_context();
    // The overlap depends on timing, so it is tried 20 times. Each round ends in Internal, which
    // makes the next round's switch to Software a real change.
    for (int round = 0; round < 20; ++round) {
        int earlier = 0;
        ASSERT_EQ(vurex_acq_cont_operation_mode_set_async(context, &earlier, VUREX_OPERATION_MODE_SOFTWARE),
                  VUREX_STATUS_OK)
            << last_error();
        // Only OK will do for the later switch, while the earlier one may end either way below.
        // This is stricter than for the frame rate, where the later setting may be the overwritten
        // one.
        EXPECT_EQ(vurex_acq_cont_operation_mode_set(context, VUREX_OPERATION_MODE_INTERNAL), VUREX_STATUS_OK)
            << "round " << round << ": " << last_error();
        // Collected after the later switch has returned, so the mode read next is the one left
        // once both have been answered.
        const int collected = vurex_async_call_get(&earlier, 60'000);
        EXPECT_TRUE(collected == VUREX_STATUS_OK || collected == VUREX_STATUS_OVERWRITTEN) << collected;
        int mode = 0;
        ASSERT_EQ(vurex_acq_cont_operation_mode_get(context, &mode), VUREX_STATUS_OK);
        EXPECT_EQ(mode, VUREX_OPERATION_MODE_INTERNAL);
    }
    // The camera runs on its own clock, as Internal sets it up: frames come.
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 1), VUREX_STATUS_OK) << last_error();
    int measurement = 0;
    // The mode number alone would not show that the devices followed. This test triggers no frame,
    // so one that arrives must come from the camera's own clock.
    EXPECT_EQ(vurex_acq_cont_get_next_measurement(context, &measurement, 60'000), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(vurex_measurement_free(&measurement), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_acq_cont_continuous_set(context, 0), VUREX_STATUS_OK) << last_error();
}

// Behind a consumer that takes nothing, the full queue drops measurements, but not in silence: a warning in the log
// and a dropped-frame event for each.
std::mutex drops_mutex;
std::condition_variable drops_seen;
// The counters stand outside the test because the callbacks are plain functions without a pointer
// to data of the caller. The mutex guards them, as the library may call from another thread than
// the one that waits.
int queue_full_warnings = 0;
int dropped_frame_events = 0;
// Registered for warnings of every kind, so it picks out the queue message by its text; other
// warnings must not count as drops.
void count_queue_warnings(const char* text, int)
{
    if (std::string(text).find("The measurement queue is full: ") != std::string::npos) {
        const std::lock_guard lock(drops_mutex);
        ++queue_full_warnings;
        drops_seen.notify_all();
    }
}
// Needs no filter of its own, as it is subscribed to the dropped-frame event alone.
void count_dropped_frames(int, int)
{
    const std::lock_guard lock(drops_mutex);
    ++dropped_frame_events;
    drops_seen.notify_all();
}

// The callbacks are registered before the context exists, so no early drop can be missed. A queue
// of one, a camera on its own clock and 50 frames per second, one every 20 ms, then fill the queue
// quickly, since nothing here takes a measurement out.
TEST_F(AcquisitionC, FullQueueDropsAreReported)
{
    ASSERT_EQ(vurex_register_log_callback(count_queue_warnings, VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK);
    int subscription = 0;
    ASSERT_EQ(vurex_register_external_event_callback(count_dropped_frames, VUREX_EVENT_DROPPED_FRAME, &subscription),
              VUREX_STATUS_OK);
    const int context = live_context();
    ASSERT_EQ(vurex_acq_cont_queue_size_set(context, 1), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_acq_cont_operation_mode_set(context, VUREX_OPERATION_MODE_INTERNAL), VUREX_STATUS_OK)
        << last_error();
    ASSERT_EQ(vurex_acq_cont_fps_set(context, 50.0), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 1), VUREX_STATUS_OK) << last_error();
    {
        // The inner block ends the lock before the acquisition is stopped. The callbacks need the
        // same mutex, and one that arrived during the stop would otherwise be held up by this
        // thread.
        std::unique_lock lock(drops_mutex);
        // Waits for both reports, as the warning and the event may come in either order. The
        // result is ignored: after a timeout the checks at the end fail and show which of the two
        // was missing.
        drops_seen.wait_for(lock, acquisition_c::patience,
                            [] { return queue_full_warnings > 0 && dropped_frame_events > 0; });
    }
    ASSERT_EQ(vurex_acq_cont_continuous_set(context, 0), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(vurex_unregister_event_callback(subscription), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_reset_log_callback(), VUREX_STATUS_OK);
    // Taken again for the final reads, so they cannot run alongside a callback that is still
    // finishing.
    const std::lock_guard lock(drops_mutex);
    EXPECT_GT(queue_full_warnings, 0);
    EXPECT_GT(dropped_frame_events, 0);
}

// Follows two handles to their ends: one polled and then collected, the other freed unread. Both
// numbers are dead afterwards, but only the collected call hands its result to the caller.
TEST_F(AcquisitionC, AsyncCallHandleLifeCycle)
{
    const int context = live_context();
    int call = 99;
    ASSERT_EQ(vurex_acq_cont_auto_exp_set_async(context, &call, 0), VUREX_STATUS_OK) << last_error();
    ASSERT_GT(call, 0);
    EXPECT_EQ(last_error(), ok_text);

    // Polled until done; polling neither waits nor ends the handle.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + acquisition_c::patience;
    // The status is queried before it is first compared, so its initial value never decides the
    // outcome. The deadline ends the loop if the answer stays away, and the check behind the loop
    // tells the two endings apart.
    do {
        ASSERT_EQ(vurex_async_call_status(call, &status), VUREX_STATUS_OK) << last_error();
    } while (status != VUREX_STATUS_OK && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(status, VUREX_STATUS_OK);
    // Collecting sets the variable to 0, so the number is kept to show that it no longer names
    // anything.
    const int collected = call;
    ASSERT_EQ(vurex_async_call_get(&call, 1000), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(call, 0);
    EXPECT_EQ(vurex_async_call_status(collected, &status), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");

    // Freed unread: the handle ends, the setting is applied all the same.
    int unread = 0;
    ASSERT_EQ(vurex_acq_cont_fps_set_async(context, &unread, 3.0), VUREX_STATUS_OK);
    const int released = unread;
    // Placed after the start of the call, so that the check below sees only what freeing does to
    // the last error.
    mark_last_error();
    ASSERT_EQ(vurex_async_call_free(&unread), VUREX_STATUS_OK);
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(last_error(), marker_text);                             // left as it was
    EXPECT_EQ(vurex_async_call_get(&unread, 0), VUREX_STATUS_ERROR);  // 0 names nothing
    int again = released;
    // A stale number is accepted for freeing and set to 0, just as with contexts, while asking for
    // its status is an error.
    EXPECT_EQ(vurex_async_call_free(&again), VUREX_STATUS_OK);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(vurex_async_call_status(released, &status), VUREX_STATUS_ERROR);
    // Waits behind the freed one, which may answer it "overwritten" (see OverwrittenSettingGivesMinusEleven).
    const int behind = vurex_acq_cont_fps_set(context, 3.0);
    EXPECT_TRUE(behind == VUREX_STATUS_OK || behind == VUREX_STATUS_OVERWRITTEN) << behind;
    double fps = 0.0;
    ASSERT_EQ(vurex_acq_cont_fps_get(context, &fps), VUREX_STATUS_OK);
    EXPECT_EQ(fps, 3.0);
}

// After a failed start, the handle variable depends on which function was called and how far it
// got: some leave it untouched, others clear it first. The 55 tells the two apart, so it is put
// back once a call has cleared it.
TEST_F(AcquisitionC, AsyncHandleOutputsAfterFailures)
{
    const int context = live_context();
    int call = 55;
    // An unknown context: the output keeps what the caller passed.
    EXPECT_EQ(vurex_acq_cont_fps_set_async(12345, &call, 1.0), VUREX_STATUS_ERROR);
    EXPECT_EQ(call, 55);
    // The context is valid here but has only component 0, so it is the index 4 that is refused.
    // The output is kept all the same.
    EXPECT_EQ(vurex_comp_gain_set_async(context, 4, &call, 1.0), VUREX_STATUS_ERROR);
    EXPECT_EQ(call, 55);
    // The pixel-format variant clears its output first.
    EXPECT_EQ(vurex_comp_pixel_format_set_async(12345, &call, 0, "Mono8"), VUREX_STATUS_ERROR);
    EXPECT_EQ(call, 0);
    // An unknown mode is refused by the context after the output was cleared.
    call = 55;
    EXPECT_EQ(vurex_acq_cont_operation_mode_set_async(context, &call, 9), VUREX_STATUS_ERROR);
    EXPECT_EQ(call, 0);
    int capture = 55;
    EXPECT_EQ(vurex_acq_cont_capture_async(12345, &capture), VUREX_STATUS_ERROR);
    EXPECT_EQ(capture, 55);
}

// Uses a replay context, as the queue size can be set and read without a camera.
TEST_F(AcquisitionC, QueueSizeMinusOneIsTheLargest)
{
    const int context = replay_context();
    int size = 0;
    ASSERT_EQ(vurex_acq_cont_queue_size_get(context, &size), VUREX_STATUS_OK) << last_error();
    // The size a context has before anyone sets it.
    EXPECT_EQ(size, 100);
    ASSERT_EQ(vurex_acq_cont_queue_size_set(context, -1), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_acq_cont_queue_size_get(context, &size), VUREX_STATUS_OK);
    // The largest 64-bit size has every bit set, so its low 32 bits read as an int are -1 again,
    // and the caller gets back what it passed.
    EXPECT_EQ(size, -1);  // the low 32 bits of the largest 64-bit size
    // An ordinary size must still be accepted after the largest one.
    ASSERT_EQ(vurex_acq_cont_queue_size_set(context, 7), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_acq_cont_queue_size_get(context, &size), VUREX_STATUS_OK);
    EXPECT_EQ(size, 7);
}

// ---- NULL arguments and calls after shut-down ----------------------------------------------------------------------

// Every pointer argument of the family as NULL on a live context: the frame's message naming it, and nothing else.
struct NullRow {
    // Compared in full and also used as the trace label, so a failure names its row.
    const char* message;
    std::function<int(int context)> call;
};

// Each row passes NULL for a single argument and valid pointers for the others, so the message can
// only be about that one. Rows that need no context ignore the parameter.
std::vector<NullRow> null_rows()
{
    return {
        {"input 'o_pAcqCont' cannot be NULL in function: vurex_acq_cont_create_from_calib",
         [](int) { return vurex_acq_cont_create_from_calib(1, nullptr); }},
        {"input 'o_pAcqCont' cannot be NULL in function: vurex_acq_cont_create_from_session_file",
         [](int) { return vurex_acq_cont_create_from_session_file(1, 2, nullptr); }},
        {"input 'io_pAcqCont' cannot be NULL in function: vurex_acq_cont_free",
         [](int) { return vurex_acq_cont_free(nullptr); }},
        {"input 'o_state' cannot be NULL in function: vurex_acq_cont_get_state",
         [](int c) { return vurex_acq_cont_get_state(c, nullptr); }},
        {"input 'o_info' cannot be NULL in function: vurex_acq_cont_get_session_info",
         [](int c) { return vurex_acq_cont_get_session_info(c, nullptr); }},
        {"input 'i_info' cannot be NULL in function: vurex_acq_cont_set_session_info",
         [](int c) { return vurex_acq_cont_set_session_info(c, nullptr); }},
        {"input 'o_count' cannot be NULL in function: vurex_acq_cont_get_component_count",
         [](int c) { return vurex_acq_cont_get_component_count(c, nullptr); }},
        {"input 'o_info' cannot be NULL in function: vurex_acq_cont_get_component_info",
         [](int c) { return vurex_acq_cont_get_component_info(c, 0, nullptr); }},
        {"input 'o_pMesu' cannot be NULL in function: vurex_acq_cont_capture",
         [](int c) { return vurex_acq_cont_capture(c, nullptr, 0); }},
        {"input 'o_pMesu' cannot be NULL in function: vurex_acq_cont_get_next_measurement",
         [](int c) { return vurex_acq_cont_get_next_measurement(c, nullptr, 0); }},
        {"input 'o_has' cannot be NULL in function: vurex_acq_cont_has_next_measurement",
         [](int c) { return vurex_acq_cont_has_next_measurement(c, nullptr); }},
        {"input 'o_size' cannot be NULL in function: vurex_acq_cont_queue_size_get",
         [](int c) { return vurex_acq_cont_queue_size_get(c, nullptr); }},
        {"input 'o_count' cannot be NULL in function: vurex_acq_cont_queue_used_get",
         [](int c) { return vurex_acq_cont_queue_used_get(c, nullptr); }},
        {"input 'o_fps' cannot be NULL in function: vurex_acq_cont_fps_get",
         [](int c) { return vurex_acq_cont_fps_get(c, nullptr); }},
        {"input 'o_count' cannot be NULL in function: vurex_acq_cont_average_get",
         [](int c) { return vurex_acq_cont_average_get(c, nullptr); }},
        {"input 'o_binning' cannot be NULL in function: vurex_acq_cont_binning_get",
         [](int c) { return vurex_acq_cont_binning_get(c, nullptr); }},
        {"input 'o_ms' cannot be NULL in function: vurex_acq_cont_integration_time_get",
         [](int c) { return vurex_acq_cont_integration_time_get(c, nullptr); }},
        {"input 'o_mode' cannot be NULL in function: vurex_acq_cont_operation_mode_get",
         [](int c) { return vurex_acq_cont_operation_mode_get(c, nullptr); }},
        {"input 'o_on' cannot be NULL in function: vurex_acq_cont_auto_exp_get",
         [](int c) { return vurex_acq_cont_auto_exp_get(c, nullptr); }},
        {"input 'o_comp' cannot be NULL in function: vurex_acq_cont_auto_exp_comp_get",
         [](int c) { return vurex_acq_cont_auto_exp_comp_get(c, nullptr); }},
        {"input 'o_bandwidth' cannot be NULL in function: vurex_acq_cont_bandwidth_get",
         [](int c) { return vurex_acq_cont_bandwidth_get(c, nullptr); }},
        {"input 'o_pAsync' cannot be NULL in function: vurex_acq_cont_fps_set_async",
         [](int c) { return vurex_acq_cont_fps_set_async(c, nullptr, 1.0); }},
        {"input 'o_pAsync' cannot be NULL in function: vurex_acq_cont_average_set_async",
         [](int c) { return vurex_acq_cont_average_set_async(c, nullptr, 1); }},
        {"input 'o_pAsync' cannot be NULL in function: vurex_acq_cont_binning_set_async",
         [](int c) { return vurex_acq_cont_binning_set_async(c, nullptr, 1); }},
        {"input 'o_pAsync' cannot be NULL in function: vurex_acq_cont_integration_time_set_async",
         [](int c) { return vurex_acq_cont_integration_time_set_async(c, nullptr, 1.0); }},
        {"input 'o_pAsync' cannot be NULL in function: vurex_acq_cont_continuous_set_async",
         [](int c) { return vurex_acq_cont_continuous_set_async(c, nullptr, 1); }},
        {"input 'o_pAsync' cannot be NULL in function: vurex_acq_cont_operation_mode_set_async",
         [](int c) { return vurex_acq_cont_operation_mode_set_async(c, nullptr, 1); }},
        {"input 'o_pAsync' cannot be NULL in function: vurex_acq_cont_auto_exp_set_async",
         [](int c) { return vurex_acq_cont_auto_exp_set_async(c, nullptr, 1); }},
        {"input 'o_pAsync' cannot be NULL in function: vurex_acq_cont_auto_exp_comp_set_async",
         [](int c) { return vurex_acq_cont_auto_exp_comp_set_async(c, nullptr, 1.0); }},
        {"input 'o_status' cannot be NULL in function: vurex_async_capture_status",
         [](int) { return vurex_async_capture_status(1, nullptr); }},
        {"input 'io_pAsyncCapture' cannot be NULL in function: vurex_async_capture_get",
         [](int) {
             int measurement = 0;
             return vurex_async_capture_get(nullptr, 0, &measurement);
         }},
        {"input 'o_pMesu' cannot be NULL in function: vurex_async_capture_get",
         [](int) {
             // No capture is started in this test, so the number 1 stands for none. The message is
             // still the one about NULL, which means the pointers are checked before the handle is
             // looked up.
             int capture = 1;
             return vurex_async_capture_get(&capture, 0, nullptr);
         }},
        {"input 'io_pAsyncCapture' cannot be NULL in function: vurex_async_capture_free",
         [](int) { return vurex_async_capture_free(nullptr); }},
        {"input 'io_pAsync' cannot be NULL in function: vurex_async_call_free",
         [](int) { return vurex_async_call_free(nullptr); }},
    };
}

TEST_F(AcquisitionC, NullArgumentsAreRefused)
{
    // Not waited for: the refusals must not depend on the context being ready.
    int context = 0;
    ASSERT_EQ(vurex_acq_cont_create_from_calib(calibration(), &context), VUREX_STATUS_OK) << last_error();
    // The checks in the loop are non-fatal, so one wrong message does not hide the rows after it.
    for (const auto& row : null_rows()) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(row.call(context), VUREX_STATUS_ERROR);
        EXPECT_EQ(last_error(), row.message);
    }
    // Nothing was made or released on the way.
    int state = -1;
    EXPECT_EQ(vurex_acq_cont_get_state(context, &state), VUREX_STATUS_OK);
    int next = 0;
    ASSERT_EQ(vurex_acq_cont_create_from_calib(calibration(), &next), VUREX_STATUS_OK);
    // The rows for the two creating functions ran in between, so a difference of exactly 1 shows
    // that a refused creation takes no context number.
    EXPECT_EQ(next, context + 1);
}

// Once the library is shut down, calls must fail with an error and leave the caller's variables
// alone, even with handles that were valid a moment before.
TEST_F(AcquisitionC, CallsAfterShutdown)
{
    int context = live_context();
    int call = 0;
    // Deliberately not collected, so that a call which may still be running, and its handle, are
    // there when the library shuts down.
    ASSERT_EQ(vurex_acq_cont_fps_set_async(context, &call, 2.0), VUREX_STATUS_OK);
    // Ends the context with its threads, and every handle.
    shut_down();

    double fps = -1.0;
    EXPECT_EQ(vurex_acq_cont_fps_get(context, &fps), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "The library has been shut down; it cannot run vurex_acq_cont_fps_get");
    EXPECT_EQ(fps, -1.0);
    EXPECT_EQ(vurex_acq_cont_fps_set(context, 1.0), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_comp_gain_set(context, 0, 1.0), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_async_call_get(&call, 0), VUREX_STATUS_ERROR);
    // In normal operation collecting sets the handle to 0. After the shut-down the call is refused
    // before that, and the old number stays.
    EXPECT_NE(call, 0);
    int capture = 0;
    EXPECT_EQ(vurex_acq_cont_capture_async(context, &capture), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_acq_cont_capture_async(context, nullptr), VUREX_STATUS_ERROR);
    // Freeing otherwise accepts even 0 and stale numbers, but here it is refused like the rest, so
    // contexts have to be freed before the shut-down if the caller wants an OK.
    EXPECT_EQ(vurex_acq_cont_free(&context), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "The library has been shut down; it cannot run vurex_acq_cont_free");
}

}  // namespace
