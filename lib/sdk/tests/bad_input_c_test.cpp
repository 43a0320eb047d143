// Every exported function of the call frame, called with bad input in each library state: it must return an error
// status with a last-error text, and never crash.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings_folder.hpp"
#include "vurex.h"

namespace {
using vurex_test::fresh_settings;

// One prepared call with its bad arguments already bound. The name is used only in failure
// messages, so that a failing row can be found in a list run by a single loop.
struct Call {
    const char* name;
    std::function<int()> invoke;
};

// NULL for every pointer and 0 for every handle; a second set with handles that were never issued. Every function of
// the call frame has a row (ctest sdk.bad_input_coverage checks it).
// No input to get wrong: shutdown.
std::vector<Call> bad_calls(int handle)
{
    // Zero-initialised and passed by value, so the save row has a proper argument block and fails
    // for its handle or its null path. The closure copies it, as it copies handle: the rows are
    // invoked after this function has returned, when a captured reference would dangle.
    const vurex_save_args_t args{};
    // Many rows are wrong in two ways at once, such as an unknown handle with a null output, and
    // either reason satisfies them. Rows without a handle, such as version and init, have the null
    // pointer as their one fault and must be refused in a running library too. A row passes on
    // status and text alone, so it does not show which argument was rejected.
    return {
        {"measurement_load", [] { return vurex_measurement_load(nullptr, nullptr); }},
        {"measurement_deep_copy", [=] { return vurex_measurement_deep_copy(handle, nullptr); }},
        {"measurement_set_name", [=] { return vurex_measurement_set_name(handle, nullptr); }},
        {"measurement_set_comment", [=] { return vurex_measurement_set_comment(handle, nullptr); }},
        {"measurement_save", [=] { return vurex_measurement_save(handle, nullptr, args); }},
        {"measurement_get_metadata", [=] { return vurex_measurement_get_metadata(handle, nullptr); }},
        {"measurement_get_data_count", [=] { return vurex_measurement_get_data_count(handle, nullptr); }},
        {"measurement_get_data_info", [=] { return vurex_measurement_get_data_info(handle, nullptr, nullptr, 0); }},
        {"measurement_get_calib_id", [=] { return vurex_measurement_get_calib_id(handle, nullptr); }},
        {"measurement_clear_implicit_reference", [=] { return vurex_measurement_clear_implicit_reference(handle, 9); }},
        {"measurement_clear_cube", [=] { return vurex_measurement_clear_cube(handle); }},
        {"measurement_get_capabilities", [=] { return vurex_measurement_get_capabilities(handle, nullptr); }},
        {"measurement_free", [] { return vurex_measurement_free(nullptr); }},
        {"measurement_get_data_string", [=] { return vurex_measurement_get_data_string(handle, nullptr, 8, nullptr); }},
        {"measurement_get_data_string_length",
         [=] { return vurex_measurement_get_data_string_length(handle, nullptr, nullptr); }},
        {"measurement_get_data_image", [=] { return vurex_measurement_get_data_image(handle, nullptr, nullptr); }},
        {"measurement_get_data_sensor_info",
         [=] { return vurex_measurement_get_data_sensor_info(handle, nullptr, nullptr); }},
        {"measurement_get_data_gps", [=] { return vurex_measurement_get_data_gps(handle, nullptr, nullptr); }},
        {"session_file_load", [] { return vurex_session_file_load(nullptr, nullptr); }},
        {"session_file_free", [] { return vurex_session_file_free(nullptr); }},
        {"session_file_get_size", [=] { return vurex_session_file_get_size(handle, 0, nullptr); }},
        {"session_file_get_thumbnail", [=] { return vurex_session_file_get_thumbnail(handle, nullptr); }},
        {"session_file_get_fps", [=] { return vurex_session_file_get_fps(handle, nullptr); }},
        {"session_file_get_hash", [=] { return vurex_session_file_get_hash(handle, nullptr); }},
        {"session_file_get_operation_mode", [=] { return vurex_session_file_get_operation_mode(handle, nullptr); }},
        {"session_file_get_mesu", [=] { return vurex_session_file_get_mesu(handle, 0, 0, nullptr); }},
        {"session_file_get_reference_mesu",
         [=] { return vurex_session_file_get_reference_mesu(handle, 0, 99, nullptr); }},
        {"version", [] { return vurex_version(nullptr); }},
        {"get_userplugin_engine_version", [] { return vurex_get_userplugin_engine_version(nullptr); }},
        {"set_last_error_locale", [] { return vurex_set_last_error_locale(nullptr); }},
        {"set_special", [] { return vurex_set_special(nullptr); }},
        {"init", [] { return vurex_init(nullptr, 2); }},
    };
}

// Runs the rows in order and uses EXPECT throughout, so one row that is wrongly accepted does not
// hide the rows after it. It makes no assumption about the library state; the calling test sets
// that up beforehand. After the last row, that row's error text is still the last error, which the
// worker test relies on.
void expect_all_refused(const std::vector<Call>& calls)
{
    for (const auto& call : calls) {
        vurex_get_last_error_msg();
        // The status comes first because the text describes the most recent call. Two texts count
        // as a missing error: an empty one, and the fixed sentence that reports success. A
        // function that returned the error status without recording a reason would be caught by
        // one of the two checks below.
        EXPECT_EQ(call.invoke(), VUREX_STATUS_ERROR) << call.name;
        EXPECT_STRNE(vurex_get_last_error_msg(), "") << call.name;
        EXPECT_STRNE(vurex_get_last_error_msg(), "Last function returned 'ok'.") << call.name;
    }
}

// Makes no init call and does not shut anything down, so the state it meets is the one the process
// is in. This matters when tests are reordered or filtered: run after a test that leaves the
// library started, it would no longer exercise the state in its name.
TEST(BadInput, BeforeInit)
{
    expect_all_refused(bad_calls(0));
}

TEST(BadInput, WhileRunning)
{
    // An ASSERT, because without a started library the rows below would be refused for that reason
    // and pass without testing the arguments. The test does not shut down at its end, so when
    // several tests share a process the next init finds the library already running and must still
    // return OK.
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    // Handle 0 and a large unissued number are tried separately, so that a function which treats 0
    // as a special case still has to prove that it looks up other numbers.
    expect_all_refused(bad_calls(0));
    expect_all_refused(bad_calls(12345));  // handles never issued
}

TEST(BadInput, AfterShutDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    // Shutdown is asserted for the same reason as init: if it failed, the rows would run against a
    // live library and repeat the test above under another name.
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    // A small positive number is used here, so the refusal does not rest on 0 being an invalid
    // handle. The library must answer with a status and a text even though its registries have
    // been released.
    expect_all_refused(bad_calls(1));
}

// ---- Log callbacks, event callbacks and asynchronous calls ------------------------------------------------------
// The functions of the frame with bad input; the two resets, which take no input, only outside the running state;
// and the functions outside the frame, which give a status but record no last error.
std::vector<Call> callback_bad_calls(int handle)
{
    // Only async_call_status uses the handle, and it gets a null output as well. The level 7 is
    // refused in the running state too, so that row fails for its value and not just for the state
    // of the library.
    return {
        {"set_log_level", [] { return vurex_set_log_level(7); }},
        {"async_call_status", [=] { return vurex_async_call_status(handle, nullptr); }},
        {"async_call_get", [] { return vurex_async_call_get(nullptr, 0); }},
    };
}

std::vector<Call> callback_calls_without_input()
{
    // These calls have no argument that could be wrong, so a refusal can come only from the
    // library not running. That is why they form a list of their own: in the running state they
    // would have no reason to fail, and expect_all_refused would report them.
    return {
        {"reset_log_callback", [] { return vurex_reset_log_callback(); }},
        {"reset_log_callback_localized", [] { return vurex_reset_log_callback_localized(); }},
    };
}

void expect_unframed_refused(int handle)
{
    // Calls the functions directly instead of going through expect_all_refused, which would also
    // demand a last-error text. The null callback is what makes the three registrations wrong, and
    // they must be refused in each of the three library states.
    EXPECT_EQ(vurex_register_log_callback(nullptr, 2), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_register_log_callback_localized(nullptr, 2, nullptr), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_register_external_event_callback(nullptr, 0, nullptr), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_event_get_acquisition_data(handle, nullptr), VUREX_STATUS_ERROR);
    // A valid output for the second attempt: the call above could be refused for its null pointer
    // alone, while this one leaves the handle as the only bad argument.
    int acq_cont = 0;
    EXPECT_EQ(vurex_event_get_acquisition_data(handle, &acq_cont), VUREX_STATUS_ERROR);
    // Removing a callback that is not registered succeeds, even before init and after shutdown. A
    // caller can therefore unregister during its own clean-up without tracking whether the library
    // is still up.
    EXPECT_EQ(vurex_unregister_event_callback(handle), VUREX_STATUS_OK);  // an unknown id is no error
}

TEST(BadInput, CallbacksBeforeInit)
{
    expect_all_refused(callback_bad_calls(0));
    // Here the library state is the fault, so the two resets belong in this test and in the one
    // after shutdown.
    expect_all_refused(callback_calls_without_input());
    expect_unframed_refused(0);
}

TEST(BadInput, CallbacksWhileRunning)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    // The resets are left out on purpose of the list's own rule: with the library running they are
    // valid calls. The unframed functions are still checked with both handles, since a null
    // callback or an unknown id is wrong in this state as well.
    expect_all_refused(callback_bad_calls(0));
    expect_all_refused(callback_bad_calls(12345));
    expect_unframed_refused(0);
    expect_unframed_refused(12345);
}

TEST(BadInput, CallbacksAfterShutDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    expect_all_refused(callback_bad_calls(1));
    // A library that has been shut down must refuse the resets just as one that was never started
    // does, with an error status and a recorded text.
    expect_all_refused(callback_calls_without_input());
    expect_unframed_refused(1);
}

// ---- Calibrations -----------------------------------------------------------------------------------------------
// NULL for every pointer, and handles that name no calibration or session file.
namespace calibration {
std::vector<Call> bad_calls(int handle)
{
    // Static, because the rows run after this function has returned: a lambda can use a static
    // without capturing it, and its address stays valid. All rows and all later lists share these
    // objects, so no row may depend on what an earlier one left in them.
    static char id[256];
    static vurex_calibration_info_t info;
    static int out;
    // Most functions appear twice: once with a valid output, which leaves the handle as the only
    // fault, and once with a null output. Creation from a path has three rows: a null path, a null
    // output, and two well-formed arguments whose path does not exist. The last one fails only
    // when the path is actually used.
    return {
        {"calib_create_from_path", [] { return vurex_calib_create_from_path(nullptr, &out); }},
        {"calib_create_from_path_null_out", [] { return vurex_calib_create_from_path("/nonexistent", nullptr); }},
        {"calib_create_from_path_missing", [] { return vurex_calib_create_from_path("/nonexistent/calib", &out); }},
        {"calib_create_from_session_file", [=] { return vurex_calib_create_from_session_file(handle, &out); }},
        {"calib_create_from_session_file_null", [=] { return vurex_calib_create_from_session_file(handle, nullptr); }},
        {"calib_get_id", [=] { return vurex_calib_get_id(handle, id); }},
        {"calib_get_id_null", [=] { return vurex_calib_get_id(handle, nullptr); }},
        {"calib_get_info", [=] { return vurex_calib_get_info(handle, &info); }},
        {"calib_get_info_null", [=] { return vurex_calib_get_info(handle, nullptr); }},
        {"calib_get_capabilities", [=] { return vurex_calib_get_capabilities(handle, 1, &out); }},
        {"calib_get_capabilities_null", [=] { return vurex_calib_get_capabilities(handle, 1, nullptr); }},
        {"calib_free", [] { return vurex_calib_free(nullptr); }},
    };
}
}  // namespace calibration

TEST(BadInput, CalibrationsBeforeInit)
{
    // The name is qualified because the file has several bad_calls functions; without the
    // namespace this would call the one for measurements and session files, and the calibration
    // rows would silently not run.
    expect_all_refused(calibration::bad_calls(0));
}

TEST(BadInput, CalibrationsWhileRunning)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    // Nothing here creates a calibration or loads a session file, so neither number can name one.
    // Creation from a missing path ignores the handle and is repeated unchanged in the second
    // pass.
    expect_all_refused(calibration::bad_calls(0));
    expect_all_refused(calibration::bad_calls(12345));
    EXPECT_EQ(vurex_calib_free(nullptr), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "input 'io_pCalib' cannot be NULL in function: vurex_calib_free");
    // Both arguments are bad: no calibration was created, and the output is null. The text names
    // the output and is not \"Element does not exist.\", which fixes the order of the checks: null
    // pointers are reported before the handle is looked up.
    EXPECT_EQ(vurex_calib_get_id(1, nullptr), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "input 'o_id' cannot be NULL in function: vurex_calib_get_id");
}

TEST(BadInput, CalibrationsAfterShutDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    // The row with a missing path is refused here too, although by now the library state alone is
    // reason enough.
    expect_all_refused(calibration::bad_calls(1));
}

// ---- Processing contexts ----------------------------------------------------------------------------------------
// NULL for every pointer, and handles that name no context, calibration, measurement or session file.
namespace processing {
std::vector<Call> bad_calls(int handle)
{
    static char id[256];
    static int out;
    // A zero-initialised argument block, copied into each closure that uses it. It is passed by
    // value, so there is no null case for it; the rows differ in the handles and in the output
    // pointer.
    const vurex_proc_args_t args{};
    // Functions that take two handles get the same number for both, for instance as context and as
    // measurement in proc_cont_apply. Neither exists, so the rows do not depend on which is looked
    // up first. The distance of 1500.0 is an ordinary value, and calc_distance is left with its
    // handle as the cause.
    return {
        {"proc_cont_create_from_calib", [=] { return vurex_proc_cont_create_from_calib(handle, &out); }},
        {"proc_cont_create_from_calib_null", [=] { return vurex_proc_cont_create_from_calib(handle, nullptr); }},
        {"proc_cont_create_from_mesu", [=] { return vurex_proc_cont_create_from_mesu(handle, &out); }},
        {"proc_cont_create_from_mesu_null", [=] { return vurex_proc_cont_create_from_mesu(handle, nullptr); }},
        {"proc_cont_create_from_session_file", [=] { return vurex_proc_cont_create_from_session_file(handle, &out); }},
        {"proc_cont_create_from_session_file_null",
         [=] { return vurex_proc_cont_create_from_session_file(handle, nullptr); }},
        {"proc_cont_apply", [=] { return vurex_proc_cont_apply(handle, handle); }},
        {"proc_cont_set_args", [=] { return vurex_proc_cont_set_args(handle, args); }},
        {"proc_cont_is_capable", [=] { return vurex_proc_cont_is_capable(handle, handle, args, &out); }},
        {"proc_cont_is_capable_null", [=] { return vurex_proc_cont_is_capable(handle, handle, args, nullptr); }},
        {"proc_cont_set_reference", [=] { return vurex_proc_cont_set_reference(handle, handle, 0); }},
        {"proc_cont_clear_reference", [=] { return vurex_proc_cont_clear_reference(handle, 0); }},
        {"proc_cont_has_reference", [=] { return vurex_proc_cont_has_reference(handle, 0, &out); }},
        {"proc_cont_has_reference_null", [=] { return vurex_proc_cont_has_reference(handle, 0, nullptr); }},
        {"proc_cont_get_reference", [=] { return vurex_proc_cont_get_reference(handle, &out, 0); }},
        {"proc_cont_get_reference_null", [=] { return vurex_proc_cont_get_reference(handle, nullptr, 0); }},
        {"proc_cont_calc_distance", [=] { return vurex_proc_cont_calc_distance(handle, 1500.0); }},
        {"proc_cont_get_calib_id", [=] { return vurex_proc_cont_get_calib_id(handle, id); }},
        {"proc_cont_get_calib_id_null", [=] { return vurex_proc_cont_get_calib_id(handle, nullptr); }},
        {"proc_cont_free", [] { return vurex_proc_cont_free(nullptr); }},
    };
}
}  // namespace processing

TEST(BadInput, ProcessingBeforeInit)
{
    expect_all_refused(processing::bad_calls(0));
}

TEST(BadInput, ProcessingWhileRunning)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    // With 0 in both places, a call such as proc_cont_set_reference must not take a zero
    // measurement handle for a request it can fulfil without a context.
    expect_all_refused(processing::bad_calls(0));
    expect_all_refused(processing::bad_calls(12345));
    EXPECT_EQ(vurex_proc_cont_free(nullptr), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "input 'io_pProcCont' cannot be NULL in function: vurex_proc_cont_free");
    // The table accepts any error text; this call pins the one for an unknown handle. It is the
    // same sentence the other kinds of handle give, so a caller cannot tell from it whether the
    // context or the measurement was missing.
    EXPECT_EQ(vurex_proc_cont_apply(12345, 12345), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "Element does not exist.");
}

TEST(BadInput, ProcessingAfterShutDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    // Covers creation as well as use: a context cannot be made from a calibration, a measurement
    // or a session file once the library is down.
    expect_all_refused(processing::bad_calls(1));
}

// ---- Exporters --------------------------------------------------------------------------------------------------
// NULL for every pointer, handles that name no exporter or measurement, and a channel selection that does not parse.
namespace exporter {
std::vector<Call> bad_calls(int handle)
{
    static int out;
    const vurex_export_general_settings_t general{};
    // A second settings block that differs from the zero-initialised one only in its selection
    // text. The rows ending in _selection pass it with a valid output pointer, so the text is the
    // one bad argument and the refusal has to come from parsing it.
    vurex_export_general_settings_t unparsable{};
    // The selection is a character array inside the struct, so sizeof gives its full capacity and
    // snprintf always terminates it. Copying the struct into a closure copies the text too, and
    // each row owns its own.
    std::snprintf(unparsable.channel_selection, sizeof unparsable.channel_selection, "%s", "400-nm");
    const vurex_export_cube_settings_t cube{};
    const vurex_export_tiff_settings_t tiff{};
    // Holds a pointer, unlike the selection array. Copying the struct copies only the pointer,
    // which is fine for a string literal because it lives for the whole program; text in a local
    // buffer would be gone when the row runs.
    const vurex_export_view_settings_t view{""};
    // Each create function is tried with a null output and good settings, then with a good output
    // and bad settings. For the view exporter the bad setting is a null text in place of a
    // selection. With the library running, each of these rows therefore has exactly one fault.
    return {
        {"exporter_create_cube", [=] { return vurex_exporter_create_cube(nullptr, general, cube); }},
        {"exporter_create_cube_selection", [=] { return vurex_exporter_create_cube(&out, unparsable, cube); }},
        {"exporter_create_envi", [=] { return vurex_exporter_create_envi(nullptr, general); }},
        {"exporter_create_envi_selection", [=] { return vurex_exporter_create_envi(&out, unparsable); }},
        {"exporter_create_tiff", [=] { return vurex_exporter_create_tiff(nullptr, general, tiff); }},
        {"exporter_create_tiff_selection", [=] { return vurex_exporter_create_tiff(&out, unparsable, tiff); }},
        {"exporter_apply", [=] { return vurex_exporter_apply(handle, handle); }},
        {"exporter_flush", [=] { return vurex_exporter_flush(handle); }},
        {"exporter_get_queue_used", [=] { return vurex_exporter_get_queue_used(handle, &out); }},
        {"exporter_get_queue_used_null", [=] { return vurex_exporter_get_queue_used(handle, nullptr); }},
        {"exporter_free", [] { return vurex_exporter_free(nullptr); }},
        {"exporter_create_view", [=] { return vurex_exporter_create_view(nullptr, general, view); }},
        {"exporter_create_view_null_text",
         [=] { return vurex_exporter_create_view(&out, general, vurex_export_view_settings_t{nullptr}); }},
    };
}
}  // namespace exporter

TEST(BadInput, ExportersBeforeInit)
{
    expect_all_refused(exporter::bad_calls(0));
}

TEST(BadInput, ExportersWhileRunning)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    // The create rows do not use the handle, so the second pass repeats them unchanged. They must
    // fail again, which also shows that a refused creation does not make the next one succeed.
    expect_all_refused(exporter::bad_calls(0));
    expect_all_refused(exporter::bad_calls(12345));
    EXPECT_EQ(vurex_exporter_free(nullptr), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "input 'io_pExporter' cannot be NULL in function: vurex_exporter_free");
    // A start value other than 0, so that the check below can tell an output that was cleared from
    // one that was never written.
    int handle = 77;
    vurex_export_general_settings_t unparsable{};
    // Built again here, since the block used by the rows is local to bad_calls and exists only as
    // copies inside their closures.
    std::snprintf(unparsable.channel_selection, sizeof unparsable.channel_selection, "%s", "400-nm");
    EXPECT_EQ(vurex_exporter_create_envi(&handle, unparsable), VUREX_STATUS_ERROR);
    // The output goes from 77 to 0 even though the call fails. A caller that reuses a variable
    // holding a live exporter would lose its number this way, so the old handle must be freed or
    // kept elsewhere first.
    EXPECT_EQ(handle, 0);  // written before the failure
}

TEST(BadInput, ExportersAfterShutDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    // The rows with an unparsable selection stay in the list: after shutdown they may be refused
    // for the state before their text is looked at.
    expect_all_refused(exporter::bad_calls(1));
}
// ---- Viewers and views ------------------------------------------------------------------------------------------
// NULL for every pointer and a NULL plug-in text, and handles that name no viewer, view or measurement.
namespace viewer {
std::vector<Call> bad_calls(int handle)
{
    static int out;
    static vurex_view_data_t record;
    vurex_viewer_settings_t empty{};
    // Zero-initialisation leaves the plug-in pointer null, so it needs a real string here. Without
    // this line the viewer_create row would have a null text besides its null output, and would no
    // longer test the output by itself.
    empty.userplugin = "";
    // Left as initialised, with a null plug-in text. Its row passes a valid output, which makes
    // the text the only fault.
    const vurex_viewer_settings_t null_text{};
    // viewer_apply takes a viewer and a measurement, both unknown here. The data index 0 is the
    // lowest possible one, so view_get_data is refused for its view or its null record and not for
    // an index beyond the end.
    return {
        {"viewer_create", [=] { return vurex_viewer_create(nullptr, empty); }},
        {"viewer_create_null_text", [=] { return vurex_viewer_create(&out, null_text); }},
        {"viewer_apply", [=] { return vurex_viewer_apply(handle, handle, &out); }},
        {"viewer_apply_null", [=] { return vurex_viewer_apply(handle, handle, nullptr); }},
        {"viewer_free", [] { return vurex_viewer_free(nullptr); }},
        {"view_get_data_count", [=] { return vurex_view_get_data_count(handle, &out); }},
        {"view_get_data_count_null", [=] { return vurex_view_get_data_count(handle, nullptr); }},
        {"view_get_data", [=] { return vurex_view_get_data(handle, 0, &record); }},
        {"view_get_data_null", [=] { return vurex_view_get_data(handle, 0, nullptr); }},
        {"view_free", [] { return vurex_view_free(nullptr); }},
    };
}
}  // namespace viewer

TEST(BadInput, ViewersBeforeInit)
{
    expect_all_refused(viewer::bad_calls(0));
}

TEST(BadInput, ViewersWhileRunning)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    // A view comes out of viewer_apply, which fails in each row, so no view can exist while the
    // view functions are tested.
    expect_all_refused(viewer::bad_calls(0));
    expect_all_refused(viewer::bad_calls(12345));
    // Viewers and views have separate free functions. The exact text names the parameter of the
    // view function, so a mix-up of the two would show here although both return the same status.
    EXPECT_EQ(vurex_view_free(nullptr), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "input 'io_pView' cannot be NULL in function: vurex_view_free");
}

TEST(BadInput, ViewersAfterShutDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    // Freeing with a null pointer is an error after shutdown as well, unlike free() in C, which
    // ignores null.
    expect_all_refused(viewer::bad_calls(1));
}

// ---- Acquisition contexts, components and asynchronous captures -------------------------------------------------
// NULL for every pointer, and handles that name no context, calibration, session file or asynchronous capture.
namespace acquisition {
std::vector<Call> bad_calls(int handle)
{
    // One static per output type, shared by all rows below. session_info also serves as input to
    // set_session_info; static storage is zero-initialised, so that row passes defined contents.
    static int out;
    static double number;
    static char text[256];
    static vurex_session_info_t session_info;
    static vurex_component_info_t component_info;
    // The asynchronous setters must refuse bad arguments in their own return value, not later
    // through the handle they would issue. Their parameter order is not uniform:
    // comp_gain_set_async takes the component before the output, comp_pixel_format_set_async the
    // output before the component. Values such as -1 for a queue size or 9 for a mode come with an
    // unknown handle, so either reason satisfies the row.
    return {
        {"acq_cont_create_from_calib", [=] { return vurex_acq_cont_create_from_calib(handle, &out); }},
        {"acq_cont_create_from_calib_null", [=] { return vurex_acq_cont_create_from_calib(handle, nullptr); }},
        {"acq_cont_create_from_session_file", [=] { return vurex_acq_cont_create_from_session_file(handle, 2, &out); }},
        {"acq_cont_create_from_session_file_null",
         [=] { return vurex_acq_cont_create_from_session_file(handle, 0, nullptr); }},
        {"acq_cont_free", [] { return vurex_acq_cont_free(nullptr); }},
        {"acq_cont_get_state", [=] { return vurex_acq_cont_get_state(handle, &out); }},
        {"acq_cont_get_state_null", [=] { return vurex_acq_cont_get_state(handle, nullptr); }},
        {"acq_cont_get_session_info", [=] { return vurex_acq_cont_get_session_info(handle, &session_info); }},
        {"acq_cont_get_session_info_null", [=] { return vurex_acq_cont_get_session_info(handle, nullptr); }},
        {"acq_cont_set_session_info", [=] { return vurex_acq_cont_set_session_info(handle, &session_info); }},
        {"acq_cont_set_session_info_null", [=] { return vurex_acq_cont_set_session_info(handle, nullptr); }},
        {"acq_cont_get_component_count", [=] { return vurex_acq_cont_get_component_count(handle, &out); }},
        {"acq_cont_get_component_count_null", [=] { return vurex_acq_cont_get_component_count(handle, nullptr); }},
        {"acq_cont_get_component_info", [=] { return vurex_acq_cont_get_component_info(handle, 0, &component_info); }},
        {"acq_cont_get_component_info_null", [=] { return vurex_acq_cont_get_component_info(handle, -3, nullptr); }},
        {"acq_cont_capture", [=] { return vurex_acq_cont_capture(handle, &out, 1); }},
        {"acq_cont_capture_null", [=] { return vurex_acq_cont_capture(handle, nullptr, 0); }},
        {"acq_cont_get_next_measurement", [=] { return vurex_acq_cont_get_next_measurement(handle, &out, 1); }},
        {"acq_cont_get_next_measurement_null",
         [=] { return vurex_acq_cont_get_next_measurement(handle, nullptr, -1); }},
        {"acq_cont_has_next_measurement", [=] { return vurex_acq_cont_has_next_measurement(handle, &out); }},
        {"acq_cont_has_next_measurement_null", [=] { return vurex_acq_cont_has_next_measurement(handle, nullptr); }},
        {"acq_cont_queue_size_get", [=] { return vurex_acq_cont_queue_size_get(handle, &out); }},
        {"acq_cont_queue_size_get_null", [=] { return vurex_acq_cont_queue_size_get(handle, nullptr); }},
        {"acq_cont_queue_size_set", [=] { return vurex_acq_cont_queue_size_set(handle, -1); }},
        {"acq_cont_queue_used_get", [=] { return vurex_acq_cont_queue_used_get(handle, &out); }},
        {"acq_cont_queue_used_get_null", [=] { return vurex_acq_cont_queue_used_get(handle, nullptr); }},
        {"acq_cont_fps_get", [=] { return vurex_acq_cont_fps_get(handle, &number); }},
        {"acq_cont_fps_get_null", [=] { return vurex_acq_cont_fps_get(handle, nullptr); }},
        {"acq_cont_fps_set", [=] { return vurex_acq_cont_fps_set(handle, -1.0); }},
        {"acq_cont_average_get", [=] { return vurex_acq_cont_average_get(handle, &out); }},
        {"acq_cont_average_get_null", [=] { return vurex_acq_cont_average_get(handle, nullptr); }},
        {"acq_cont_average_set", [=] { return vurex_acq_cont_average_set(handle, -1); }},
        {"acq_cont_binning_get", [=] { return vurex_acq_cont_binning_get(handle, &out); }},
        {"acq_cont_binning_get_null", [=] { return vurex_acq_cont_binning_get(handle, nullptr); }},
        {"acq_cont_binning_set", [=] { return vurex_acq_cont_binning_set(handle, 1); }},
        {"acq_cont_integration_time_get", [=] { return vurex_acq_cont_integration_time_get(handle, &number); }},
        {"acq_cont_integration_time_get_null", [=] { return vurex_acq_cont_integration_time_get(handle, nullptr); }},
        {"acq_cont_integration_time_set", [=] { return vurex_acq_cont_integration_time_set(handle, 10.0); }},
        {"acq_cont_continuous_set", [=] { return vurex_acq_cont_continuous_set(handle, 1); }},
        {"acq_cont_operation_mode_get", [=] { return vurex_acq_cont_operation_mode_get(handle, &out); }},
        {"acq_cont_operation_mode_get_null", [=] { return vurex_acq_cont_operation_mode_get(handle, nullptr); }},
        {"acq_cont_operation_mode_set", [=] { return vurex_acq_cont_operation_mode_set(handle, 9); }},
        {"acq_cont_auto_exp_get", [=] { return vurex_acq_cont_auto_exp_get(handle, &out); }},
        {"acq_cont_auto_exp_get_null", [=] { return vurex_acq_cont_auto_exp_get(handle, nullptr); }},
        {"acq_cont_auto_exp_set", [=] { return vurex_acq_cont_auto_exp_set(handle, 1); }},
        {"acq_cont_auto_exp_comp_get", [=] { return vurex_acq_cont_auto_exp_comp_get(handle, &number); }},
        {"acq_cont_auto_exp_comp_get_null", [=] { return vurex_acq_cont_auto_exp_comp_get(handle, nullptr); }},
        {"acq_cont_auto_exp_comp_set", [=] { return vurex_acq_cont_auto_exp_comp_set(handle, 1.0); }},
        {"acq_cont_bandwidth_get", [=] { return vurex_acq_cont_bandwidth_get(handle, &out); }},
        {"acq_cont_bandwidth_get_null", [=] { return vurex_acq_cont_bandwidth_get(handle, nullptr); }},
        {"acq_cont_fps_set_async", [=] { return vurex_acq_cont_fps_set_async(handle, &out, 1.0); }},
        {"acq_cont_fps_set_async_null", [=] { return vurex_acq_cont_fps_set_async(handle, nullptr, 1.0); }},
        {"acq_cont_average_set_async", [=] { return vurex_acq_cont_average_set_async(handle, &out, -1); }},
        {"acq_cont_average_set_async_null", [=] { return vurex_acq_cont_average_set_async(handle, nullptr, 1); }},
        {"acq_cont_binning_set_async", [=] { return vurex_acq_cont_binning_set_async(handle, &out, 1); }},
        {"acq_cont_binning_set_async_null", [=] { return vurex_acq_cont_binning_set_async(handle, nullptr, 1); }},
        {"acq_cont_integration_time_set_async",
         [=] { return vurex_acq_cont_integration_time_set_async(handle, &out, 1.0); }},
        {"acq_cont_integration_time_set_async_null",
         [=] { return vurex_acq_cont_integration_time_set_async(handle, nullptr, 1.0); }},
        {"acq_cont_continuous_set_async", [=] { return vurex_acq_cont_continuous_set_async(handle, &out, 1); }},
        {"acq_cont_continuous_set_async_null", [=] { return vurex_acq_cont_continuous_set_async(handle, nullptr, 1); }},
        {"acq_cont_operation_mode_set_async", [=] { return vurex_acq_cont_operation_mode_set_async(handle, &out, 1); }},
        {"acq_cont_operation_mode_set_async_null",
         [=] { return vurex_acq_cont_operation_mode_set_async(handle, nullptr, 1); }},
        {"acq_cont_auto_exp_set_async", [=] { return vurex_acq_cont_auto_exp_set_async(handle, &out, 1); }},
        {"acq_cont_auto_exp_set_async_null", [=] { return vurex_acq_cont_auto_exp_set_async(handle, nullptr, 1); }},
        {"acq_cont_auto_exp_comp_set_async", [=] { return vurex_acq_cont_auto_exp_comp_set_async(handle, &out, 1.0); }},
        {"acq_cont_auto_exp_comp_set_async_null",
         [=] { return vurex_acq_cont_auto_exp_comp_set_async(handle, nullptr, 1.0); }},
        {"acq_cont_capture_async", [=] { return vurex_acq_cont_capture_async(handle, &out); }},
        {"acq_cont_capture_async_queue", [=] { return vurex_acq_cont_capture_async(handle, nullptr); }},
        {"comp_gain_get", [=] { return vurex_comp_gain_get(handle, 0, &number); }},
        {"comp_gain_get_null", [=] { return vurex_comp_gain_get(handle, 0, nullptr); }},
        {"comp_gain_set", [=] { return vurex_comp_gain_set(handle, 0, 1.0); }},
        {"comp_integration_time_factor_get",
         [=] { return vurex_comp_integration_time_factor_get(handle, 0, &number); }},
        {"comp_integration_time_factor_get_null",
         [=] { return vurex_comp_integration_time_factor_get(handle, 0, nullptr); }},
        {"comp_integration_time_factor_set", [=] { return vurex_comp_integration_time_factor_set(handle, -1, 1.0); }},
        {"comp_online_get", [=] { return vurex_comp_online_get(handle, 0, &out); }},
        {"comp_online_get_null", [=] { return vurex_comp_online_get(handle, 0, nullptr); }},
        {"comp_temperature_get", [=] { return vurex_comp_temperature_get(handle, 0, &number); }},
        {"comp_temperature_get_null", [=] { return vurex_comp_temperature_get(handle, 0, nullptr); }},
        {"comp_bandwidth_get", [=] { return vurex_comp_bandwidth_get(handle, 0, &out); }},
        {"comp_bandwidth_get_null", [=] { return vurex_comp_bandwidth_get(handle, 0, nullptr); }},
        {"comp_driver_queue_size_get", [=] { return vurex_comp_driver_queue_size_get(handle, 0, &out); }},
        {"comp_driver_queue_size_get_null", [=] { return vurex_comp_driver_queue_size_get(handle, 0, nullptr); }},
        {"comp_driver_queue_used_get", [=] { return vurex_comp_driver_queue_used_get(handle, 0, &out); }},
        {"comp_driver_queue_used_get_null", [=] { return vurex_comp_driver_queue_used_get(handle, 0, nullptr); }},
        {"comp_hardware_queue_size_get", [=] { return vurex_comp_hardware_queue_size_get(handle, 0, &out); }},
        {"comp_hardware_queue_size_get_null", [=] { return vurex_comp_hardware_queue_size_get(handle, 0, nullptr); }},
        {"comp_hardware_queue_used_get", [=] { return vurex_comp_hardware_queue_used_get(handle, 0, &out); }},
        {"comp_hardware_queue_used_get_null", [=] { return vurex_comp_hardware_queue_used_get(handle, 0, nullptr); }},
        {"comp_pixel_format_get", [=] { return vurex_comp_pixel_format_get(handle, 0, text); }},
        {"comp_pixel_format_get_null", [=] { return vurex_comp_pixel_format_get(handle, 0, nullptr); }},
        {"comp_pixel_format_set", [=] { return vurex_comp_pixel_format_set(handle, 0, "Mono8"); }},
        {"comp_pixel_format_set_null", [=] { return vurex_comp_pixel_format_set(handle, 0, nullptr); }},
        {"comp_available_pixel_format_count_get",
         [=] { return vurex_comp_available_pixel_format_count_get(handle, 0, &out); }},
        {"comp_available_pixel_format_count_get_null",
         [=] { return vurex_comp_available_pixel_format_count_get(handle, 0, nullptr); }},
        {"comp_available_pixel_format_get", [=] { return vurex_comp_available_pixel_format_get(handle, 0, -1, text); }},
        {"comp_available_pixel_format_get_null",
         [=] { return vurex_comp_available_pixel_format_get(handle, 0, 0, nullptr); }},
        {"comp_gain_set_async", [=] { return vurex_comp_gain_set_async(handle, 0, &out, 1.0); }},
        {"comp_gain_set_async_null", [=] { return vurex_comp_gain_set_async(handle, 0, nullptr, 1.0); }},
        {"comp_integration_time_factor_set_async",
         [=] { return vurex_comp_integration_time_factor_set_async(handle, 0, &out, 1.0); }},
        {"comp_integration_time_factor_set_async_null",
         [=] { return vurex_comp_integration_time_factor_set_async(handle, 0, nullptr, 1.0); }},
        {"comp_pixel_format_set_async", [=] { return vurex_comp_pixel_format_set_async(handle, &out, 0, "Mono8"); }},
        {"comp_pixel_format_set_async_null",
         [=] { return vurex_comp_pixel_format_set_async(handle, nullptr, 0, "Mono8"); }},
        {"comp_pixel_format_set_async_null_format",
         [=] { return vurex_comp_pixel_format_set_async(handle, &out, 0, nullptr); }},
        {"async_capture_status", [=] { return vurex_async_capture_status(handle, &out); }},
        {"async_capture_status_null", [=] { return vurex_async_capture_status(handle, nullptr); }},
        {"async_capture_get",
         [=] {
             // The function takes a pointer to the handle and may write to it, while the copy
             // captured by this lambda is const. A separate variable is needed to pass its
             // address.
             static int capture;
             // Assigned on every run and not in the declaration: a static is initialised only
             // once, so an initialiser would keep the 0 of the first list when the 12345 list runs
             // later in the same process.
             capture = handle;
             return vurex_async_capture_get(&capture, 1, &out);
         }},
        {"async_capture_get_null", [=] { return vurex_async_capture_get(nullptr, 0, &out); }},
        {"async_capture_get_null_out",
         [=] {
             // A different variable from the one in the row above, because each lambda has its own
             // static. This row has a null result pointer in addition to the unknown capture.
             static int capture;
             capture = handle;
             return vurex_async_capture_get(&capture, 0, nullptr);
         }},
        {"async_capture_free", [] { return vurex_async_capture_free(nullptr); }},
        {"async_call_free", [] { return vurex_async_call_free(nullptr); }},
    };
}
}  // namespace acquisition

TEST(BadInput, AcquisitionBeforeInit)
{
    expect_all_refused(acquisition::bad_calls(0));
}

TEST(BadInput, AcquisitionWhileRunning)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    // No context is ever opened in this test, so it needs no camera: each row has to fail on its
    // arguments before a device could matter.
    expect_all_refused(acquisition::bad_calls(0));
    expect_all_refused(acquisition::bad_calls(12345));
    EXPECT_EQ(vurex_acq_cont_free(nullptr), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "input 'io_pAcqCont' cannot be NULL in function: vurex_acq_cont_free");
    // Any value but 0 works as a start value, since it must be possible to see both an overwrite
    // with a state and a reset to 0.
    int state = 5;
    EXPECT_EQ(vurex_acq_cont_get_state(12345, &state), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "Element does not exist.");
    // A failed query leaves its output alone, so a stale value can look like a fresh one. Callers
    // have to go by the status.
    EXPECT_EQ(state, 5);
    // The output of a capture is cleared before the lookup; that of a creation only after it.
    int measurement = 5;
    // Both outputs start at 5 and both handles are unknown, yet the capture leaves 0 and the
    // creation below leaves 5. The exporter test shows a creation that clears its output early, so
    // the rule differs between functions and none of them can be inferred from another.
    EXPECT_EQ(vurex_acq_cont_capture(12345, &measurement, 0), VUREX_STATUS_ERROR);
    EXPECT_EQ(measurement, 0);
    int context = 5;
    EXPECT_EQ(vurex_acq_cont_create_from_calib(12345, &context), VUREX_STATUS_ERROR);
    EXPECT_EQ(context, 5);
}

TEST(BadInput, AcquisitionAfterShutDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    // The asynchronous rows matter most here: they must be refused at once and must not hand out a
    // handle that nobody could collect after shutdown.
    expect_all_refused(acquisition::bad_calls(1));
}

// ---- Workers ----------------------------------------------------------------------------------------------------
// NULL for every pointer, limits out of range, and handles that name no worker or component.
namespace worker {
std::vector<Call> bad_calls(int handle)
{
    static int out;
    // The queue limits are 64-bit, unlike the int outputs of the other getters, so they need a
    // variable of their own type.
    static std::int64_t limit;
    static double progress;
    static vurex_worker_state_t state;
    // The same seven values create a worker successfully in the running test, so the first row can
    // be refused only for its null output when the library is up.
    const vurex_worker_settings_t valid{1, 1, 1, 1, 0, 0, 0};
    // Differs from the valid settings only in the second and third value, which are both 0. With a
    // good output pointer, that combination is what worker_create has to reject.
    const vurex_worker_settings_t no_pools{1, 0, 0, 1, 0, 0, 0};
    // The outputs are valid in nearly all rows, so an unknown worker is the fault; null outputs
    // have their own list because they need a worker that exists. worker_get_next_result gets the
    // same address for two outputs, which does no harm as no row reads the result. Setters such as
    // worker_set_viewer get an unknown number on both sides.
    return {
        {"worker_create", [=] { return vurex_worker_create(nullptr, valid); }},
        {"worker_create_no_pools", [=] { return vurex_worker_create(&out, no_pools); }},
        {"worker_free", [] { return vurex_worker_free(nullptr); }},
        {"worker_set_acq_cont", [=] { return vurex_worker_set_acq_cont(handle, handle); }},
        {"worker_set_proc_cont", [=] { return vurex_worker_set_proc_cont(handle, handle); }},
        {"worker_set_exporter", [=] { return vurex_worker_set_exporter(handle, handle); }},
        {"worker_set_viewer", [=] { return vurex_worker_set_viewer(handle, handle); }},
        {"worker_start", [=] { return vurex_worker_start(handle); }},
        {"worker_stop", [=] { return vurex_worker_stop(handle); }},
        {"worker_drop_all_queued", [=] { return vurex_worker_drop_all_queued(handle); }},
        {"worker_ingest_mesu", [=] { return vurex_worker_ingest_mesu(handle, handle); }},
        {"worker_ingest_session_file", [=] { return vurex_worker_ingest_session_file(handle, handle, nullptr); }},
        {"worker_query_session_progress", [=] { return vurex_worker_query_session_progress(handle, &progress); }},
        {"worker_get_state", [=] { return vurex_worker_get_state(handle, &state); }},
        {"worker_has_next_result", [=] { return vurex_worker_has_next_result(handle, &out); }},
        {"worker_get_next_result", [=] { return vurex_worker_get_next_result(handle, &out, &out, 0); }},
        {"worker_get_queue_used", [=] { return vurex_worker_get_queue_used(handle, &out); }},
        {"worker_get_threads_busy", [=] { return vurex_worker_get_threads_busy(handle, &out); }},
        {"worker_is_processing", [=] { return vurex_worker_is_processing(handle, &out); }},
        {"worker_is_processing_mandatory", [=] { return vurex_worker_is_processing_mandatory(handle, &out); }},
        {"worker_get_input_queue_limit", [=] { return vurex_worker_get_input_queue_limit(handle, &limit); }},
        {"worker_get_mandatory_queue_limit", [=] { return vurex_worker_get_mandatory_queue_limit(handle, &limit); }},
        {"worker_get_supplementary_queue_limit",
         [=] { return vurex_worker_get_supplementary_queue_limit(handle, &limit); }},
        {"worker_get_output_queue_limit", [=] { return vurex_worker_get_output_queue_limit(handle, &limit); }},
        {"worker_get_can_drop_results", [=] { return vurex_worker_get_can_drop_results(handle, &out); }},
        {"worker_get_can_skip_measurements", [=] { return vurex_worker_get_can_skip_measurements(handle, &out); }},
        {"worker_get_can_skip_supplementary", [=] { return vurex_worker_get_can_skip_supplementary(handle, &out); }},
    };
}

/// NULL outputs on a live worker.
std::vector<Call> null_outputs(int handle)
{
    // The handle must name a live worker: then the null pointer is the only fault, and a function
    // that skipped its null check would write through it instead of stopping at the lookup. The
    // order counts as well, because the running test compares the text left by the last row; a row
    // added at the end changes that text.
    return {
        {"worker_query_session_progress", [=] { return vurex_worker_query_session_progress(handle, nullptr); }},
        {"worker_get_state", [=] { return vurex_worker_get_state(handle, nullptr); }},
        {"worker_has_next_result", [=] { return vurex_worker_has_next_result(handle, nullptr); }},
        {"worker_get_queue_used", [=] { return vurex_worker_get_queue_used(handle, nullptr); }},
        {"worker_get_threads_busy", [=] { return vurex_worker_get_threads_busy(handle, nullptr); }},
        {"worker_is_processing", [=] { return vurex_worker_is_processing(handle, nullptr); }},
        {"worker_is_processing_mandatory", [=] { return vurex_worker_is_processing_mandatory(handle, nullptr); }},
        {"worker_get_input_queue_limit", [=] { return vurex_worker_get_input_queue_limit(handle, nullptr); }},
        {"worker_get_mandatory_queue_limit", [=] { return vurex_worker_get_mandatory_queue_limit(handle, nullptr); }},
        {"worker_get_supplementary_queue_limit",
         [=] { return vurex_worker_get_supplementary_queue_limit(handle, nullptr); }},
        {"worker_get_output_queue_limit", [=] { return vurex_worker_get_output_queue_limit(handle, nullptr); }},
        {"worker_get_can_drop_results", [=] { return vurex_worker_get_can_drop_results(handle, nullptr); }},
        {"worker_get_can_skip_measurements", [=] { return vurex_worker_get_can_skip_measurements(handle, nullptr); }},
        {"worker_get_can_skip_supplementary", [=] { return vurex_worker_get_can_skip_supplementary(handle, nullptr); }},
    };
}
}  // namespace worker

TEST(BadInput, WorkersBeforeInit)
{
    expect_all_refused(worker::bad_calls(0));
}

TEST(BadInput, WorkersWhileRunning)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    // Run before a worker is created, so that 0 and 12345 cannot name one. The two create rows
    // must fail without leaving a worker behind.
    expect_all_refused(worker::bad_calls(0));
    expect_all_refused(worker::bad_calls(12345));
    int handle = 0;
    // Asserted, since with a failed creation the handle would stay invalid and the null-output
    // rows would pass for the wrong reason.
    ASSERT_EQ(vurex_worker_create(&handle, vurex_worker_settings_t{1, 1, 1, 1, 0, 0, 0}), VUREX_STATUS_OK);
    expect_all_refused(worker::null_outputs(handle));
    // Still the error of the last row in null_outputs, after expect_all_refused has read it twice.
    // It names the output pointer, which shows that this row failed on the null check and not on
    // the worker handle.
    EXPECT_STREQ(vurex_get_last_error_msg(),
                 "input 'o_flag' cannot be NULL in function: vurex_worker_get_can_skip_supplementary");
    // The refused calls must leave the worker usable enough to be freed normally. It is released
    // here because no shutdown follows in this test.
    EXPECT_EQ(vurex_worker_free(&handle), VUREX_STATUS_OK);
}

TEST(BadInput, WorkersAfterShutDown)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 2), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    // The row with valid settings and the row without pools are both refused here, whatever their
    // settings, because no worker can be created once the library is down.
    expect_all_refused(worker::bad_calls(1));
}
}  // namespace
