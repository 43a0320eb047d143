// An Allied Vision camera's settings as read from its device node.
#include <halvex/mods/vimba/vimba_device_state.hpp>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "vimba_test_support.hpp"

namespace {
using namespace vimba_test;
using check_t = std::function<void(const VimbaDeviceState&, const halvex::test::scoped_recording_sink&)>;

// One device node and what should be read from it. The check gets the state and also the log,
// because some values, such as the binning, are reported there as well.
struct Case {
    const char* name;
    std::string properties;
    std::string node_properties;
    check_t check;
    // Used by rows that do not give attributes of their own. It is the last member so that those
    // rows can simply leave it out.
    std::string node_attributes = "flipX=\"false\" flipY=\"true\" color=\"true\" gain=\"1.5\"";
};

class VimbaSettings : public VimbaTest, public ::testing::WithParamInterface<Case> {
protected:
    // A device node refers to these keys by name in device_throughput_limit_ref. One holds a
    // number and the other does not, which covers both a usable and an unreadable reference.
    std::string settings() const override { return property("limit_key", "250000000") + property("bad_key", "x"); }
};

TEST_P(VimbaSettings, ReadFromTheDeviceNode)
{
    const auto& row = GetParam();
    const auto state = make_state(device_xml(row.properties, row.node_properties, row.node_attributes));
    // The accessor is a temporary that lives until the check returns, so the reference passed to
    // the check stays valid throughout.
    row.check(*state->get_accessor(), log_);
}

// A row gives the properties of the device, those of its inner node, the check, and attributes
// where the usual ones do not fit. The names become part of the test names and must therefore be
// unique and made of letters, digits and underscores.
const Case cases[] = {
    {"only_required_values_give_the_defaults", "", "",
     [](const VimbaDeviceState& s, const auto& log) {
         EXPECT_EQ(s.display_name, "Cam");
         EXPECT_EQ(s.model, "Alvium 1800 U-240c");
         EXPECT_TRUE(s.color);
         EXPECT_TRUE(s.flip_y);
         EXPECT_DOUBLE_EQ(s.fps.value().value(), 1.0);
         const auto& times = s.integration_times.value();
         EXPECT_DOUBLE_EQ(times.integration_time.value(), 1.0);
         EXPECT_DOUBLE_EQ(times.integration_time_factor.value(), 0.01);
         EXPECT_DOUBLE_EQ(times.integration_time_factor.minimum(), 0.01);
         EXPECT_DOUBLE_EQ(times.integration_time_factor.maximum(), 100.0);
         // The effective time is the product of time and factor: 1.0 * 0.01 = 0.01.
         EXPECT_DOUBLE_EQ(times.effective_integration_time.value(), 0.01);
         EXPECT_DOUBLE_EQ(s.gain.value().value(), 1.5);
         EXPECT_DOUBLE_EQ(s.gain.value().minimum(), 0.0);
         // This default maximum also decides two later cases: a gain of 80 is cut to 50, and a
         // minimum of 60 is refused.
         EXPECT_DOUBLE_EQ(s.gain.value().maximum(), 50.0);
         EXPECT_EQ(s.trigger_mode.value(), halvex::data::TriggerMode::Software);
         EXPECT_EQ(s.pixel_format.value(), "Mono8");
         EXPECT_EQ(s.available_pixel_formats, std::vector<std::string>{"Mono8"});
         EXPECT_EQ(s.driver_queue_size, 64u);
         EXPECT_EQ(s.counting_offset, 1u);
         EXPECT_FALSE(s.allow_fragmentation);
         EXPECT_FALSE(s.do_bayer_correction);
         EXPECT_DOUBLE_EQ(s.balance_red_factor, 1.0);
         EXPECT_DOUBLE_EQ(s.balance_blue_factor, 1.0);
         // Without a reference to a settings key the limit stays empty, which is not the same as a
         // limit of 0.
         EXPECT_FALSE(s.device_throughput_limit);
         EXPECT_FALSE(s.software_binning);
         EXPECT_EQ(s.hardware_binning.x, 1u);
         EXPECT_EQ(s.hardware_binning.y, 1u);
         EXPECT_FALSE(s.hardware_binning.average);
         EXPECT_EQ(s.channel_name, "raw");
         // The hardware binning is logged even when it is 1 in both directions.
         EXPECT_EQ(count_text(log, "Cam hw binning: 1 / 1"), 1u);
         // What the link applies first is pending; no trigger request or clock adjustment is open.
         EXPECT_TRUE(s.fps.pending() && s.integration_times.pending() && s.gain.pending() && s.trigger_mode.pending() &&
                     s.pixel_format.pending() && s.running.pending());
         EXPECT_FALSE(s.software_trigger_request.pending());
         EXPECT_FALSE(s.clock_adjustment.pending());
         // Running is pending although its value is false, so the link gets a first state to apply
         // instead of having to assume one.
         EXPECT_FALSE(s.running.value());
     }},
    {"effective_time_moves_up_to_its_minimum", property("init_integrationTime", "2"),
     property("integrationTime_min", "5"),
     [](const VimbaDeviceState& s, const auto&) {
         // The product is 2 * 1 = 2, below the minimum of 5, so the effective time is raised to 5.
         // A value out of range is corrected here, not refused.
         EXPECT_DOUBLE_EQ(s.integration_times.value().effective_integration_time.value(), 5.0);
     },
     "flipX=\"false\" flipY=\"true\" color=\"false\" gain=\"1.5\" integrationTimeFact=\"1\""},
    {"gain_above_the_default_maximum", "", "",
     [](const VimbaDeviceState& s, const auto&) { EXPECT_DOUBLE_EQ(s.gain.value().value(), 50.0); },
     "flipX=\"false\" flipY=\"false\" color=\"false\" gain=\"80\""},
    {"trigger_lines_need_their_partner", property("TriggerInLine", "Line1") + property("TriggerOutLine", "Line2"), "",
     [](const VimbaDeviceState& s, const auto&) {
         // An input line without an activation is dropped, and so is an output line given without
         // its partner. The next row sets both RisingEdge and Line0, and there the input line is
         // kept.
         EXPECT_FALSE(s.trigger_in_activation);
         EXPECT_FALSE(s.trigger_in_line);
         EXPECT_FALSE(s.trigger_out_line);
     }},
    {"every_optional_value",
     property("requireSensorId", "DEV_1") + property("serialNumberHint", "S1") + property("init_fps", "20") +
         property("triggerInActivation", "RisingEdge") + property("TriggerInLine", "Line0") +
         property("init_pixelFormat", "BayerRG8") + property("availpixelFormat", "BayerRG8;Mono8") +
         property("doBayerCorrection", "true") + property("countingOffset", "0") +
         property("allowFragmentation", "true") + property("maxBufHeld", "8") + property("xBinningSW", "2") +
         property("yBinningHW", "2") + property("device_throughput_limit_ref", "limit_key") +
         property("BalanceRedFactor", "1.25") + property("BalanceBlueFactor", "0.75"),
     property("fps_max", "10"),
     [](const VimbaDeviceState& s, const auto& log) {
         EXPECT_EQ(s.required_sensor_id, "DEV_1");
         EXPECT_EQ(s.serial_number_hint, "S1");
         // The requested 20 frames per second exceed the fps_max of 10, so the rate is lowered to
         // 10.
         EXPECT_DOUBLE_EQ(s.fps.value().value(), 10.0);
         EXPECT_EQ(s.trigger_in_line, "Line0");
         EXPECT_EQ(s.pixel_format.value(), "BayerRG8");
         // The list is split at the semicolon and keeps its order.
         EXPECT_EQ(s.available_pixel_formats, (std::vector<std::string>{"BayerRG8", "Mono8"}));
         EXPECT_TRUE(s.do_bayer_correction);
         // Zero has to be accepted as a given value and not be mistaken for a missing one, which
         // would give the default of 1.
         EXPECT_EQ(s.counting_offset, 0u);
         EXPECT_TRUE(s.allow_fragmentation);
         EXPECT_EQ(s.driver_queue_size, 8u);
         // Ends the check if the optional is empty, since the next line dereferences it.
         ASSERT_TRUE(s.software_binning);
         EXPECT_EQ(s.software_binning->x, 2u);
         EXPECT_EQ(s.hardware_binning.y, 2u);
         // The node holds the key limit_key, not the number; 250000000 is looked up under that key
         // in the settings.
         EXPECT_EQ(s.device_throughput_limit, 250000000u);
         EXPECT_DOUBLE_EQ(s.balance_red_factor, 1.25);
         EXPECT_DOUBLE_EQ(s.balance_blue_factor, 0.75);
         // Just the x direction was configured, so y shows its default of 1.
         EXPECT_EQ(count_text(log, "Cam sw binning: 2 / 1"), 1u);
     }},
    {"unreadable_throughput_reference_stays_empty", property("device_throughput_limit_ref", "bad_key"), "",
     [](const VimbaDeviceState& s, const auto&) { EXPECT_FALSE(s.device_throughput_limit); }},
};
INSTANTIATE_TEST_SUITE_P(Rows, VimbaSettings, ::testing::ValuesIn(cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A device node that must not produce a state. Unlike a gain or a rate out of range, these faults
// cannot be corrected by moving a value to its nearest limit.
struct Refusal {
    const char* name;
    std::string xml;
    // Tells which exception to expect: true where something required is absent from the XML, false
    // where the values are present but contradict each other.
    bool xml_error;  // else invalid value
};
class VimbaRefusals : public VimbaTest, public ::testing::WithParamInterface<Refusal> {};

// The exception has to come from building the state itself, so no half-read settings can reach a
// link.
TEST_P(VimbaRefusals, EndConstruction)
{
    if (GetParam().xml_error) {
        EXPECT_THROW(make_state(GetParam().xml), halvex::common::exception_xml_error);
    } else {
        EXPECT_THROW(make_state(GetParam().xml), halvex::common::exception_invalid_value);
    }
}
// The first row leaves out the color attribute and the second the model. In the third, the minimum
// gain of 60 lies above the default maximum of 50, so no gain could satisfy both bounds.
INSTANTIATE_TEST_SUITE_P(
    Rows, VimbaRefusals,
    ::testing::Values(Refusal{"no_color", device_xml("", "", "flipX=\"false\" flipY=\"true\" gain=\"1.5\""), true},
                      Refusal{"no_model",
                              "<device displayName=\"Cam\"><node flipX=\"false\" flipY=\"true\" "
                              "color=\"true\" gain=\"1\"/></device>",
                              true},
                      Refusal{"gain_min_above_default_max", device_xml("", property("gain_min", "60")), false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
