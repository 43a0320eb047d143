// What the simulated camera reads from its device node: defaults, limits, lists, and the nodes it refuses.
#include <halvex/mods/simcam/simcam_device_state.hpp>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "simcam_support.hpp"
#include <halvex/test/recording_sink.hpp>

namespace {
using namespace simcam_test;
using halvex::mods::simcam::SimCamDeviceState;

// For a floating-point type, min() is the smallest positive normal value, not the most negative
// one. It is the floor that a zero or negative gain is raised to.
constexpr double smallest = std::numeric_limits<double>::min();

TEST(SimCamSettings, MinimalNodeGivesTheDefaults)
{
    // The last argument drops the channel element, which is why channel_name is empty below. Gain
    // stays because a node without it is refused. `node` must outlive the reading: a pugixml node
    // is only a handle into its document.
    device_node node(simcam_xml("", "", "gain=\"1.0\"", ""));
    const SimCamDeviceState state(node.device);
    EXPECT_EQ(state.display_name, "Sim");
    EXPECT_EQ(state.mode, "sim");
    EXPECT_EQ(state.image_rows, 1000);
    EXPECT_EQ(state.image_cols, 1000);
    EXPECT_EQ(state.fps.value().value(), 1.0);
    const auto& times = state.integration.value();
    EXPECT_EQ(times.integration_time.value(), 1.0);
    EXPECT_EQ(times.integration_time_factor.value(), 0.01);
    // The effective time is the product of the two values above: 1.0 x 0.01.
    EXPECT_EQ(times.effective_integration_time.value(), 0.01);
    EXPECT_EQ(state.scope_stopped.value().pixel_format, "Mono8");
    EXPECT_EQ(state.scope_stopped.value().available_pixel_formats, (std::vector<std::string>{"Mono8"}));
    EXPECT_EQ(state.scope_stopped.value().trigger_mode, halvex::data::TriggerMode::Software);
    EXPECT_FALSE(state.run.value());
    EXPECT_EQ(state.channel_name, "");
    EXPECT_EQ(state.frame_counter, 1u);
    EXPECT_EQ(state.buffer_size, 10);
    // The settings wait for the worker's first pass; a trigger waits for a request.
    EXPECT_TRUE(state.fps.pending());
    EXPECT_TRUE(state.run.pending());
    EXPECT_FALSE(state.trigger_request.pending());
}

TEST(SimCamSettings, ResXGivesASquareImageAndLimitsNarrowTheValues)
{
    // The start values and res_x are properties of the device element, the limits are properties
    // of its "node" child, and gain and factor are attributes of that child. A value put in the
    // wrong place would not test its limit.
    device_node node(simcam_xml(
        property("res_x", "512") + property("init_fps", "40") + property("init_integrationTime", "8") +
            property("init_running", "true") + property("init_pixelFormat", "Mono12"),
        property("fps_max", "25") + property("integrationTime_max", "3") + property("integrationTimeFact_max", "50.7"),
        "gain=\"2.5\" integrationTimeFact=\"200\""));
    const SimCamDeviceState state(node.device);
    EXPECT_EQ(state.image_rows, 512);
    EXPECT_EQ(state.image_cols, 512);
    // init_fps asks for 40 and fps_max allows 25: a start value outside the limits is clamped, not
    // refused.
    EXPECT_EQ(state.fps.value().value(), 25.0);
    const auto& times = state.integration.value();
    EXPECT_EQ(times.integration_time_factor.maximum(), 50.0);  // the maximum is read as an integer
    // The node asks for a factor of 200, which is cut to the whole-number maximum of 50.
    EXPECT_EQ(times.integration_time_factor.value(), 50.0);
    // The base may exceed integrationTime_max, here 8 against 3, because that limit holds for the
    // effective time alone.
    EXPECT_EQ(times.integration_time.value(), 8.0);
    EXPECT_EQ(times.effective_integration_time.value(), 3.0);  // 8 x 50, clamped from the start
    EXPECT_EQ(state.gain.value().value(), 2.5);
    EXPECT_TRUE(state.run.value());
    EXPECT_EQ(state.scope_stopped.value().pixel_format, "Mono12");  // read as given, not mapped
    EXPECT_EQ(state.channel_name, "raw");
}

// `text` is the raw property value and `expected` the pieces in order, since comparing vectors
// checks order and count.
struct FormatList {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
};
class SimCamFormatList : public ::testing::TestWithParam<FormatList> {};
TEST_P(SimCamFormatList, SplitsAtEverySemicolon)
{
    device_node node(simcam_xml(property("availpixelFormat", GetParam().text)));
    const SimCamDeviceState state(node.device);
    EXPECT_EQ(state.scope_stopped.value().available_pixel_formats, GetParam().expected);
}
// An empty piece between two separators is kept, so "A;;B" gives three entries, but nothing is
// added after a final separator: "A;" gives one. An empty text gives an empty list, unlike a
// missing property, which gives the default "Mono8".
INSTANTIATE_TEST_SUITE_P(Texts, SimCamFormatList,
                         ::testing::Values(FormatList{"two", "A;B", {"A", "B"}},
                                           FormatList{"trailing_separator", "A;", {"A"}}, FormatList{"empty", "", {}},
                                           FormatList{"empty_piece", "A;;B", {"A", "", "B"}}),
                         [](const auto& row) { return std::string(row.param.name); });

// The XML parts are std::string because property() returns a temporary; a const char* into it
// would dangle once the row was built.
struct GainCase {
    const char* name;
    std::string node_attributes;
    std::string node_properties;
    double expected;
};
class SimCamGain : public ::testing::TestWithParam<GainCase> {};
TEST_P(SimCamGain, StaysPositive)
{
    device_node node(simcam_xml("", GetParam().node_properties, GetParam().node_attributes));
    const SimCamDeviceState state(node.device);
    EXPECT_EQ(state.gain.value().value(), GetParam().expected);
}
// Without gain_min, 0 and -3 both end at the smallest positive value; with gain_min at 0.5, 0 is
// raised to 0.5, and with gain_max at 4, 9 is cut to 4. Exact comparison works because a clamped
// value is the limit itself.
INSTANTIATE_TEST_SUITE_P(
    Values, SimCamGain,
    ::testing::Values(GainCase{"zero", "gain=\"0\"", "", smallest}, GainCase{"negative", "gain=\"-3\"", "", smallest},
                      GainCase{"raised_by_minimum", "gain=\"0\"", property("gain_min", "0.5"), 0.5},
                      GainCase{"cut_by_maximum", "gain=\"9\"", property("gain_max", "4"), 4.0}),
    [](const auto& row) { return std::string(row.param.name); });

// Tells which exception a node must cause: `xml` when a required part is absent or cannot be read
// as a number, `value` when everything was read but the values cannot be used.
enum class refusal {
    xml,
    value
};
// A complete device document and the kind of refusal it must meet. Both tests of the suite run on
// each row, so a new row is checked for its exception and for its log record.
struct UnusableNode {
    const char* name;
    std::string xml;
    refusal kind;
};
class SimCamUnusableNode : public ::testing::TestWithParam<UnusableNode> {};

TEST_P(SimCamUnusableNode, IsRefusedWithItsReason)
{
    device_node node(GetParam().xml);
    if (GetParam().kind == refusal::xml) {
        EXPECT_THROW(SimCamDeviceState{node.device}, halvex::common::exception_xml_error);
    } else {
        EXPECT_THROW(SimCamDeviceState{node.device}, halvex::common::exception_invalid_value);
    }
}

// The constructor's exceptions must not leave generate: the caller gets a null pointer, and the
// cause is found only in the log.
TEST_P(SimCamUnusableNode, GivesNoCameraAndLogsWhy)
{
    halvex::test::scoped_recording_sink sink;
    device_node node(GetParam().xml);
    EXPECT_EQ(SimCam::generate(node.device), nullptr);
    bool logged = false;
    for (const auto& entry : sink.records()) {
        // One matching error record is enough; other records in the sink do not disturb the test.
        logged = logged || (entry.level == halvex::common::level::error && entry.text == "WN0498H7XO");
    }
    EXPECT_TRUE(logged);
}

// Limits must lie apart: for the integration time, a minimum equal to the maximum (5 and 5) is
// refused as well. The factor row sets only a minimum, so 200 is measured against the default
// maximum. Three rows write their XML by hand because simcam_xml always adds the display name, the
// mode and the "node" element that they leave out.
INSTANTIATE_TEST_SUITE_P(
    Nodes, SimCamUnusableNode,
    ::testing::Values(
        UnusableNode{"fps_limits_inverted", simcam_xml("", property("fps_min", "30") + property("fps_max", "10")),
                     refusal::value},
        UnusableNode{"factor_minimum_above_maximum", simcam_xml("", property("integrationTimeFact_min", "200")),
                     refusal::value},
        UnusableNode{"integration_limits_inverted",
                     simcam_xml("", property("integrationTime_min", "5") + property("integrationTime_max", "5")),
                     refusal::value},
        UnusableNode{"no_display_name",
                     "<device plugin=\"SimCam\">" + property("mode", "sim") + "<node gain=\"1\"/></device>",
                     refusal::xml},
        UnusableNode{"no_mode", "<device plugin=\"SimCam\" displayName=\"Sim\"><node gain=\"1\"/></device>",
                     refusal::xml},
        UnusableNode{"no_node",
                     "<device plugin=\"SimCam\" displayName=\"Sim\">" + property("mode", "sim") + "</device>",
                     refusal::xml},
        UnusableNode{"no_gain", simcam_xml("", "", ""), refusal::xml},
        UnusableNode{"gain_not_a_number", simcam_xml("", "", "gain=\"high\""), refusal::xml},
        UnusableNode{"res_x_zero", simcam_xml(property("res_x", "0")), refusal::value},
        UnusableNode{"res_x_negative", simcam_xml(property("res_x", "-5")), refusal::value}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SimCamSettings, ImageSizeRefusalSaysWhy)
{
    device_node node(simcam_xml(property("res_x", "-5")));
    try {
        // Constructing the state is the whole test, so the variable is not used. If no exception
        // comes, FAIL reports it and leaves the test.
        const SimCamDeviceState state(node.device);
        FAIL() << "a negative size was taken";
    } catch (const halvex::common::exception_invalid_value& error) {
        EXPECT_EQ(halvex::get_msgid(error.message()), "SimCam image size must be positive.");
    }
}
}  // namespace
