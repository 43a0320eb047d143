// The component family of the C interface: the one camera of the sample calibration, read and set by index, and the
// replay context, which has no component at all.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition_c_fixture.hpp"
#include "vurex.h"

namespace {
using acquisition_c::AcquisitionC;
using acquisition_c::last_error;
using acquisition_c::ok_text;

// The gain is fixed by the calibration and compared exactly. Readings that depend on the device
// are only bounded or checked for success.
TEST_F(AcquisitionC, ComponentGetters)
{
    const int context = live_context();
    // Starts at a value no check below accepts, so a getter that returns OK without writing the
    // gain is noticed.
    double value = -7.0;
    ASSERT_EQ(vurex_comp_gain_get(context, 0, &value), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(value, 1.0);  // the calibration's node gain
    ASSERT_EQ(vurex_comp_integration_time_factor_get(context, 0, &value), VUREX_STATUS_OK) << last_error();
    EXPECT_GT(value, 0.0);
    // No particular temperature is expected; the call must succeed and leave the ok text.
    ASSERT_EQ(vurex_comp_temperature_get(context, 0, &value), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(last_error(), ok_text);

    // Again an impossible start value: the camera must be reported as online with exactly 1.
    int number = -7;
    ASSERT_EQ(vurex_comp_online_get(context, 0, &number), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(number, 1);
    ASSERT_EQ(vurex_comp_bandwidth_get(context, 0, &number), VUREX_STATUS_OK) << last_error();
    // A device without queues of its own answers 1 and 0.
    ASSERT_EQ(vurex_comp_driver_queue_size_get(context, 0, &number), VUREX_STATUS_OK) << last_error();
    EXPECT_GE(number, 1);
    ASSERT_EQ(vurex_comp_hardware_queue_size_get(context, 0, &number), VUREX_STATUS_OK) << last_error();
    EXPECT_GE(number, 1);
    ASSERT_EQ(vurex_comp_driver_queue_used_get(context, 0, &number), VUREX_STATUS_OK) << last_error();
    EXPECT_GE(number, 0);
    ASSERT_EQ(vurex_comp_hardware_queue_used_get(context, 0, &number), VUREX_STATUS_OK) << last_error();
    EXPECT_GE(number, 0);
}

TEST_F(AcquisitionC, PixelFormatList)
{
    const int context = live_context();
    // C text outputs are passed as 256-byte arrays, which leaves room for 255 characters and the
    // terminator.
    char current[256];
    ASSERT_EQ(vurex_comp_pixel_format_get(context, 0, current), VUREX_STATUS_OK) << last_error();
    int count = 0;
    ASSERT_EQ(vurex_comp_available_pixel_format_count_get(context, 0, &count), VUREX_STATUS_OK) << last_error();
    // At least the current format has to be in the list, so an empty list ends the test here.
    ASSERT_GE(count, 1);
    bool listed = false;
    for (int position = 0; position < count; ++position) {
        char name[256];
        // Filled with 'x' on every pass, so bytes the getter leaves alone cannot pass for zeros.
        std::memset(name, 'x', sizeof name);
        ASSERT_EQ(vurex_comp_available_pixel_format_get(context, 0, position, name), VUREX_STATUS_OK) << last_error();
        // Compares the whole tail from the terminator to the end of the array. For a name of 5
        // characters that is 251 zero bytes. The string is built with an explicit length because
        // it would otherwise stop at the first zero.
        EXPECT_EQ(std::string(name + std::strlen(name), sizeof name - std::strlen(name)),
                  std::string(sizeof name - std::strlen(name), '\0'));
        // Keeps an earlier match, so the current format may stand anywhere in the list.
        listed = listed || std::strcmp(name, current) == 0;
    }
    EXPECT_TRUE(listed) << current;

    // Positions outside the list, the count itself included.
    for (const int position : {count, -1, 1 << 30}) {
        // Valid positions run from 0 to count - 1, so count is the first one past the end. The
        // array is set up anew for each position, and "kept" must survive each refusal.
        char name[256] = "kept";
        EXPECT_EQ(vurex_comp_available_pixel_format_get(context, 0, position, name), VUREX_STATUS_ERROR);
        EXPECT_EQ(last_error(), "Index exceeds number of pixel formats.");
        EXPECT_STREQ(name, "kept");
    }
}

TEST_F(AcquisitionC, ComponentSetters)
{
    const int context = live_context();
    // Differs from the calibration's gain of 1.0, so reading 2.0 back shows that the setter took
    // effect. The values used here are exact in binary, which allows comparing doubles for
    // equality.
    ASSERT_EQ(vurex_comp_gain_set(context, 0, 2.0), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(last_error(), ok_text);
    double value = 0.0;
    ASSERT_EQ(vurex_comp_gain_get(context, 0, &value), VUREX_STATUS_OK);
    EXPECT_EQ(value, 2.0);
    ASSERT_EQ(vurex_comp_integration_time_factor_set(context, 0, 1.5), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_comp_integration_time_factor_get(context, 0, &value), VUREX_STATUS_OK);
    EXPECT_EQ(value, 1.5);

    int call = 0;
    // Uses 3.0 because 2.0 is already set: a call that did nothing would then show in the value
    // read back.
    ASSERT_EQ(vurex_comp_gain_set_async(context, 0, &call, 3.0), VUREX_STATUS_OK) << last_error();
    ASSERT_GT(call, 0);
    // The result has to be fetched before the gain is read. Until this returns OK, the change may
    // still be under way and the getter could see the old 2.0.
    ASSERT_EQ(vurex_async_call_get(&call, 0), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_comp_gain_get(context, 0, &value), VUREX_STATUS_OK);
    EXPECT_EQ(value, 3.0);
    // Reuses the same variable; the new call writes its own handle into it.
    ASSERT_EQ(vurex_comp_integration_time_factor_set_async(context, 0, &call, 2.0), VUREX_STATUS_OK) << last_error();
    // Same order as for the gain: fetch the result first, then read the factor, which must have
    // moved from 1.5 to 2.0.
    ASSERT_EQ(vurex_async_call_get(&call, 0), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_comp_integration_time_factor_get(context, 0, &value), VUREX_STATUS_OK);
    EXPECT_EQ(value, 2.0);
}

TEST_F(AcquisitionC, PixelFormatSetReturnsAtOnce)
{
    const int context = live_context();
    char current[256];
    // The camera's present format is a name it surely accepts, so it serves as input for the
    // asynchronous call below.
    ASSERT_EQ(vurex_comp_pixel_format_get(context, 0, current), VUREX_STATUS_OK);

    // A format the camera does not know is handed on all the same; the camera keeps its own.
    ASSERT_EQ(vurex_comp_pixel_format_set(context, 0, "NoSuchFormat"), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(last_error(), ok_text);

    // The handle output comes before the index in the asynchronous variant.
    int call = 0;
    // Sets the format read at the start, so the expected result needs no knowledge of which
    // formats this camera offers.
    ASSERT_EQ(vurex_comp_pixel_format_set_async(context, &call, 0, current), VUREX_STATUS_OK) << last_error();
    ASSERT_GT(call, 0);
    // Waits for the outcome before the format is read again; the earlier synchronous call gives no
    // such point to wait for.
    ASSERT_EQ(vurex_async_call_get(&call, 0), VUREX_STATUS_OK) << last_error();
    char after[256];
    ASSERT_EQ(vurex_comp_pixel_format_get(context, 0, after), VUREX_STATUS_OK);
    EXPECT_STREQ(after, current);
}

TEST_F(AcquisitionC, ComponentIndexBeyondTheDevices)
{
    const int context = live_context();
    double gain = -7.0;
    // With one camera only index 0 exists, so 1 is the first index past the end and -1 the nearest
    // below. Both must give the same message, without reading a negative index as something
    // special.
    for (const int index : {1, -1}) {
        EXPECT_EQ(vurex_comp_gain_get(context, index, &gain), VUREX_STATUS_ERROR);
        EXPECT_EQ(last_error(), "Device not in list. Invalid calibration.");
    }
    // Checked once after the loop, which covers both indexes: neither refusal may write the
    // output.
    EXPECT_EQ(gain, -7.0);
}

// Every component function on a replay context: no device, so "Device node does not exist", and outputs untouched.
struct ReplayRow {
    // Becomes the last part of the test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // One signature for the whole family. Each row passes on the outputs its function needs and
    // ignores the others, so one test body can check them all.
    std::function<int(int context, int* number, double* value, char* text)> call;
};
// AcquisitionC already is a googletest fixture, so only the parameter interface is added. Deriving
// from TestWithParam as well would bring in a second Test base.
class ComponentOnReplay : public AcquisitionC, public ::testing::WithParamInterface<ReplayRow> {};

TEST_P(ComponentOnReplay, DeviceNodeDoesNotExist)
{
    const int context = replay_context();
    // These three start values stand for "not written" and are compared again after the refused
    // call.
    int number = -7;
    double value = -7.0;
    char text[256] = "kept";
    EXPECT_EQ(GetParam().call(context, &number, &value, text), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Device node does not exist");
    EXPECT_TRUE(number == -7 || number == 0) << number;  // the pixel-format variant clears its handle first
    EXPECT_EQ(value, -7.0);
    EXPECT_STREQ(text, "kept");
}

// Rows use index 0, the index that works on a live context, so the failure comes from the missing
// device and not from the index. A new component function needs a row here to be covered.
INSTANTIATE_TEST_SUITE_P(
    Replay, ComponentOnReplay,
    ::testing::Values(
        ReplayRow{"gain_get", [](int c, int*, double* v, char*) { return vurex_comp_gain_get(c, 0, v); }},
        ReplayRow{"gain_set", [](int c, int*, double*, char*) { return vurex_comp_gain_set(c, 0, 2.0); }},
        ReplayRow{"integration_time_factor_get",
                  [](int c, int*, double* v, char*) { return vurex_comp_integration_time_factor_get(c, 0, v); }},
        ReplayRow{"integration_time_factor_set",
                  [](int c, int*, double*, char*) { return vurex_comp_integration_time_factor_set(c, 0, 2.0); }},
        ReplayRow{"online_get", [](int c, int* n, double*, char*) { return vurex_comp_online_get(c, 0, n); }},
        ReplayRow{"temperature_get",
                  [](int c, int*, double* v, char*) { return vurex_comp_temperature_get(c, 0, v); }},
        ReplayRow{"bandwidth_get", [](int c, int* n, double*, char*) { return vurex_comp_bandwidth_get(c, 0, n); }},
        ReplayRow{"driver_queue_size_get",
                  [](int c, int* n, double*, char*) { return vurex_comp_driver_queue_size_get(c, 0, n); }},
        ReplayRow{"driver_queue_used_get",
                  [](int c, int* n, double*, char*) { return vurex_comp_driver_queue_used_get(c, 0, n); }},
        ReplayRow{"hardware_queue_size_get",
                  [](int c, int* n, double*, char*) { return vurex_comp_hardware_queue_size_get(c, 0, n); }},
        ReplayRow{"hardware_queue_used_get",
                  [](int c, int* n, double*, char*) { return vurex_comp_hardware_queue_used_get(c, 0, n); }},
        ReplayRow{"pixel_format_get",
                  [](int c, int*, double*, char* t) { return vurex_comp_pixel_format_get(c, 0, t); }},
        ReplayRow{"pixel_format_set",
                  [](int c, int*, double*, char*) { return vurex_comp_pixel_format_set(c, 0, "Mono8"); }},
        ReplayRow{"available_pixel_format_count_get",
                  [](int c, int* n, double*, char*) { return vurex_comp_available_pixel_format_count_get(c, 0, n); }},
        ReplayRow{"available_pixel_format_get",
                  [](int c, int*, double*, char* t) { return vurex_comp_available_pixel_format_get(c, 0, 0, t); }},
        ReplayRow{"gain_set_async",
                  [](int c, int* n, double*, char*) { return vurex_comp_gain_set_async(c, 0, n, 2.0); }},
        ReplayRow{"integration_time_factor_set_async",
                  [](int c, int* n, double*, char*) {
                      return vurex_comp_integration_time_factor_set_async(c, 0, n, 2.0);
                  }},
        ReplayRow{"pixel_format_set_async",
                  [](int c, int* n, double*, char*) { return vurex_comp_pixel_format_set_async(c, n, 0, "Mono8"); }},
        ReplayRow{"component_info",
                  [](int c, int*, double*, char*) {
                      // The structure has to come from the library's allocator and go back to its
                      // matching free function.
                      vurex_component_info_t* info = vurex_component_info_allocate();
                      const int status = vurex_acq_cont_get_component_info(c, 0, info);
                      vurex_component_info_free(info);
                      // The status was saved before the free, so the structure is released
                      // although the call is expected to fail.
                      return status;
                  }}),
    [](const auto& row) { return std::string(row.param.name); });

// NULL pointers of the component family: the frame's message naming the argument.
TEST_F(AcquisitionC, ComponentNullArguments)
{
    // Makes a context directly from the calibration, so that only the pointer under test is
    // missing from the calls below.
    int context = 0;
    ASSERT_EQ(vurex_acq_cont_create_from_calib(calibration(), &context), VUREX_STATUS_OK) << last_error();
    // A valid place for the handle. The last row needs it, since there the format must be the only
    // null argument.
    int call = 0;
    // Each key holds the argument name, one blank and the function name, and the expected message
    // is built from it. The lambdas capture by reference and run while context and call are still
    // alive.
    const std::vector<std::pair<std::string, std::function<int()>>> rows = {
        {"o_gain vurex_comp_gain_get", [&] { return vurex_comp_gain_get(context, 0, nullptr); }},
        {"o_factor vurex_comp_integration_time_factor_get",
         [&] { return vurex_comp_integration_time_factor_get(context, 0, nullptr); }},
        {"o_online vurex_comp_online_get", [&] { return vurex_comp_online_get(context, 0, nullptr); }},
        {"o_temperature vurex_comp_temperature_get", [&] { return vurex_comp_temperature_get(context, 0, nullptr); }},
        {"o_bandwidth vurex_comp_bandwidth_get", [&] { return vurex_comp_bandwidth_get(context, 0, nullptr); }},
        {"o_size vurex_comp_driver_queue_size_get",
         [&] { return vurex_comp_driver_queue_size_get(context, 0, nullptr); }},
        {"o_used vurex_comp_driver_queue_used_get",
         [&] { return vurex_comp_driver_queue_used_get(context, 0, nullptr); }},
        {"o_size vurex_comp_hardware_queue_size_get",
         [&] { return vurex_comp_hardware_queue_size_get(context, 0, nullptr); }},
        {"o_used vurex_comp_hardware_queue_used_get",
         [&] { return vurex_comp_hardware_queue_used_get(context, 0, nullptr); }},
        {"o_format vurex_comp_pixel_format_get", [&] { return vurex_comp_pixel_format_get(context, 0, nullptr); }},
        {"i_format vurex_comp_pixel_format_set", [&] { return vurex_comp_pixel_format_set(context, 0, nullptr); }},
        {"o_count vurex_comp_available_pixel_format_count_get",
         [&] { return vurex_comp_available_pixel_format_count_get(context, 0, nullptr); }},
        {"o_format vurex_comp_available_pixel_format_get",
         [&] { return vurex_comp_available_pixel_format_get(context, 0, 0, nullptr); }},
        {"o_pAsync vurex_comp_gain_set_async", [&] { return vurex_comp_gain_set_async(context, 0, nullptr, 1.0); }},
        {"o_pAsync vurex_comp_integration_time_factor_set_async",
         [&] { return vurex_comp_integration_time_factor_set_async(context, 0, nullptr, 1.0); }},
        {"o_pAsync vurex_comp_pixel_format_set_async",
         [&] { return vurex_comp_pixel_format_set_async(context, nullptr, 0, "Mono8"); }},
        {"i_format vurex_comp_pixel_format_set_async",
         [&] { return vurex_comp_pixel_format_set_async(context, &call, 0, nullptr); }},
    };
    for (const auto& [row, invoke] : rows) {
        // The checks in this loop do not stop it, so the trace tells which row a failure belongs
        // to.
        SCOPED_TRACE(row);
        // For "o_gain vurex_comp_gain_get" the blank is at position 6: the first 6 characters name
        // the argument, and the text from position 7 on names the function.
        const auto blank = row.find(' ');
        EXPECT_EQ(invoke(), VUREX_STATUS_ERROR);
        EXPECT_EQ(last_error(),
                  "input '" + row.substr(0, blank) + "' cannot be NULL in function: " + row.substr(blank + 1));
    }
}

}  // namespace
