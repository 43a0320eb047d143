// A Baumer camera's settings as read from its device node.
#include <halvex/mods/baumer/baumer2_device_state.hpp>

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "baumer_test_support.hpp"

namespace {
using namespace baumer_test;
using halvex::data::TriggerMode::TriggerMode;
using check_t = std::function<void(const Baumer2DeviceState&, const halvex::test::scoped_recording_sink&)>;

// For a floating type, numeric_limits::min() is the smallest positive normal number, not the most
// negative one, so the lower limit expected of the frame rate lies just above zero and rules zero
// out.
constexpr double smallest = std::numeric_limits<double>::min();
constexpr double largest = std::numeric_limits<double>::max();

// device_xml() without arguments gives the names, model, clock frequency, flips, gain, sensor type
// and channel. The other values expected here are therefore chosen by the state itself.
TEST_F(BaumerTest, OnlyTheRequiredValuesGiveTheDefaults)
{
    // The XML document is local to make_state and gone when it returns, so the values read below
    // have to be held by the state.
    const auto state = make_state(device_xml());
    const auto s = state->get_accessor();
    EXPECT_EQ(s->display_name, "Cam");
    EXPECT_EQ(s->model, "VCXG-13M");
    EXPECT_FALSE(s->flip_x.value());
    EXPECT_TRUE(s->flip_y.value());
    EXPECT_DOUBLE_EQ(s->fps.value().value(), 1.0);
    EXPECT_EQ(s->fps.value().minimum(), smallest);
    EXPECT_EQ(s->fps.value().maximum(), largest);
    const auto& times = s->integration_times.value();
    EXPECT_DOUBLE_EQ(times.integration_time.value(), 1.0);
    EXPECT_DOUBLE_EQ(times.integration_time_factor.value(), 0.01);
    EXPECT_DOUBLE_EQ(times.integration_time_factor.maximum(), 100.0);
    EXPECT_DOUBLE_EQ(times.effective_integration_time.value(), 0.01);  // time x factor
    EXPECT_DOUBLE_EQ(s->gain.value().value(), 1.5);
    const auto& scope = s->variables_scope_stopped.value();
    EXPECT_EQ(scope.trigger_mode, halvex::data::TriggerMode::Software);
    EXPECT_EQ(scope.pixel_format, "Mono8");
    // Without an availpixelFormat property the list still holds one entry, the initial pixel
    // format.
    EXPECT_EQ(scope.available_pixel_formats, std::vector<std::string>{"Mono8"});
    EXPECT_FALSE(scope.binning);
    EXPECT_TRUE(s->allow_fragmentation);
    EXPECT_EQ(s->driver_queue_size, 4096u);
    // Five of at most ten is the count for an ordinary device; the row for a primary device below
    // expects two of two.
    EXPECT_EQ(s->device_buffer_count.value(), 5u);
    EXPECT_EQ(s->device_buffer_count.minimum(), 1u);
    EXPECT_EQ(s->device_buffer_count.maximum(), 10u);
    EXPECT_FALSE(s->software_binning);
    EXPECT_EQ(s->hardware_binning.x, 1u);
    EXPECT_FALSE(s->hardware_binning.average);
    EXPECT_EQ(s->timestamp_mode, Baumer2DeviceState::standard);
    EXPECT_EQ(s->channel_name, "raw");
    EXPECT_EQ(s->device_time_frequency, 1000000000u);
    EXPECT_FALSE(s->packet_delay);
    // count_text compares whole records, so this text has to equal the logged one character for
    // character.
    EXPECT_EQ(count_text(log_, "Missing packed delay setting on device Cam. Check setting files. System performance "
                               "propably distrubed."),
              1u);
    // Everything the link applies starts pending.
    EXPECT_TRUE(s->flip_x.pending() && s->variables_scope_stopped.pending() && s->fps.pending() &&
                s->integration_times.pending() && s->gain.pending() && s->running.pending() &&
                s->clock_adjustment.pending());
}

// One row of the table: three pieces of XML that device_xml puts into its node, and the check to
// run on the resulting state.
struct Case {
    // Becomes part of the test's name, so it has to be unique in the table and may hold only
    // letters, digits and underscores.
    const char* name;
    std::string properties;
    std::string node_properties;
    std::string attributes;
    // Receives the log as well, because some rows are about a message; rows that do not need it
    // leave the parameter unnamed.
    check_t check;
};

/// Settings keys the reference ids of the rows point to.
class BaumerSettings : public BaumerTest, public ::testing::WithParamInterface<Case> {
protected:
    // SetUp calls this before the test body runs, so the keys are in the settings store when the
    // state follows its references. "delay_bad" holds text that is no number on purpose, and
    // "missing_key", which one row refers to, must stay absent.
    std::string settings() const override
    {
        return property("buffers_100", "100") + property("delay_bad", "soon") + property("delay_good", "40") +
               property("model_key", "Filter") + property("packet_key", "-1");
    }
};

TEST_P(BaumerSettings, ReadFromTheDeviceNode)
{
    const auto state = make_state(device_xml(GetParam().properties, GetParam().node_properties, GetParam().attributes));
    // The temporary accessor lives until this whole statement ends, so the check may use the
    // reference during the call but must not keep it.
    GetParam().check(*state->get_accessor(), log_);
}

// Each row follows the field order of Case: device properties, node properties, device attributes,
// check. The buffer rows show how the maximum works: a maximum of 3 still leaves the default count
// at 5, while a maximum of 64 cuts the referenced 100 down to 64.
const Case cases[] = {
    {"primary_gets_two_buffers", "", "", "primary=\"true\"",
     [](const auto& s, const auto&) {
         // Being primary lowers the upper limit together with the count, from 10 to 2.
         EXPECT_EQ(s.device_buffer_count.value(), 2u);
         EXPECT_EQ(s.device_buffer_count.maximum(), 2u);
     }},
    {"small_buffer_maximum_still_allows_five", property("deviceBuffers_max", "3"), "", "",
     [](const auto& s, const auto&) { EXPECT_EQ(s.device_buffer_count.value(), 5u); }},
    {"referenced_buffer_count_within_maximum",
     property("deviceBuffers_max", "64") + property("device_buffer_count_ref", "buffers_100"), "", "",
     [](const auto& s, const auto&) { EXPECT_EQ(s.device_buffer_count.value(), 64u); }},
    {"trailing_separator_adds_nothing", property("availpixelFormat", "Mono8;Mono12;"), "", "",
     [](const auto& s, const auto&) {
         // The text ends in a separator, and what follows it is not taken as a third, empty entry.
         EXPECT_EQ(s.variables_scope_stopped.value().available_pixel_formats,
                   (std::vector<std::string>{"Mono8", "Mono12"}));
     }},
    {"double_separator_keeps_an_empty_entry", property("availpixelFormat", "Mono8;;Mono12"), "", "",
     [](const auto& s, const auto&) {
         // Here the empty piece lies between two separators and is kept, so the order and number
         // of entries follow the text.
         EXPECT_EQ(s.variables_scope_stopped.value().available_pixel_formats,
                   (std::vector<std::string>{"Mono8", "", "Mono12"}));
     }},
    {"smallest_named_trigger_mode_is_the_default",
     property("triggerMode_name_External", "Ext") + property("triggerMode_name_InternalClock", "Clk"), "", "",
     [](const auto& s, const auto&) {
         // No init_triggerMode is given, so the initial mode comes from the two named ones instead
         // of falling back to Software.
         EXPECT_EQ(s.variables_scope_stopped.value().trigger_mode, halvex::data::TriggerMode::External);
         EXPECT_EQ(s.trigger_mode_names.size(), 2u);
     }},
    {"unknown_trigger_mode_keeps_software", property("init_triggerMode", "Burst"), "", "",
     [](const auto& s, const auto& log) {
         // An unknown name does not end construction: the default stays and one record reports the
         // rejected text.
         EXPECT_EQ(s.variables_scope_stopped.value().trigger_mode, halvex::data::TriggerMode::Software);
         EXPECT_EQ(count_text(log, "Invalid factory file property value 'Burst'."), 1u);
     }},
    {"software_binning_of_one_axis", property("xBinningSW", "2"), "", "",
     [](const auto& s, const auto& log) {
         // Stops this row if the optional is empty, because the lines below dereference it.
         ASSERT_TRUE(s.software_binning);
         EXPECT_EQ(s.software_binning->x, 2u);
         // The axis that was not given counts as 1, that is, unbinned.
         EXPECT_EQ(s.software_binning->y, 1u);
         EXPECT_TRUE(s.software_binning->average);
         EXPECT_EQ(count_text(log, "Cam sw binning: 2 / 1"), 1u);
     }},
    {"effective_time_is_time_times_factor_within_limits", property("init_integrationTime", "2.0"),
     property("integrationTime_max", "2.5"), "",
     [](const auto& s, const auto&) {
         // factor 0.01 (none given): 0.02 ms, within (smallest, 2.5]
         EXPECT_DOUBLE_EQ(s.integration_times.value().effective_integration_time.value(), 0.02);
         // The limit of the integration time is used as it stands and is not scaled: 2.5, not 2.5
         // x 0.01 = 0.025.
         EXPECT_DOUBLE_EQ(s.integration_times.value().effective_integration_time.maximum(), 2.5);
     }},
    {"unparsable_packet_delay_reference_stays_empty", property("packet_delay_ref", "delay_bad"), "", "",
     [](const auto& s, const auto& log) {
         // The key exists, but "soon" cannot be read as a number, so the result and the message
         // are the same as with no delay configured.
         EXPECT_FALSE(s.packet_delay);
         EXPECT_EQ(count_text(log, "Missing packed delay setting on device Cam. Check setting files. System "
                                   "performance propably distrubed."),
                   1u);
     }},
    {"references_read_the_settings",
     property("packet_delay_ref", "delay_good") + property("stream_driver_model_ref", "model_key") +
         property("forced_packet_size_ref", "packet_key") + property("transmission_delay_ref", "missing_key"),
     "", "",
     [](const auto& s, const auto&) {
         EXPECT_EQ(s.packet_delay, 40u);
         EXPECT_EQ(s.stream_driver_model, "Filter");
         // The value is signed, so -1 has to come through unchanged.
         EXPECT_EQ(s.forced_packet_size, -1);
         // A reference to a key that the settings lack leaves the value empty and does not end
         // construction.
         EXPECT_FALSE(s.transmission_delay);
     }},
    {"extended_set_forbids_fragmentation", property("extendedFunctionSet", "true"), "", "",
     [](const auto& s, const auto&) { EXPECT_FALSE(s.allow_fragmentation); }},
    {"trigger_out_line_needs_its_source",
     property("TriggerOutLine", "Line1") + property("TimeStampLegacyReadoutStart", "true"),
     property("ROIHeight", "100"), "",
     [](const auto& s, const auto&) {
         // The line is named without a source for it, so the state drops the line as well.
         EXPECT_FALSE(s.trigger_out_line);
         EXPECT_EQ(s.roi_height, 100u);
         // An offset that is not given stays empty instead of becoming 0, even though the height
         // is set.
         EXPECT_FALSE(s.roi_offset_y);
         EXPECT_EQ(s.timestamp_mode, Baumer2DeviceState::legacy_readout_start);
     }},
};
INSTANTIATE_TEST_SUITE_P(Rows, BaumerSettings, ::testing::ValuesIn(cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A text for the integrationTimeFact attribute and the factor expected once it is parsed and
// limited.
struct FactorCase {
    const char* name;
    const char* text;
    double factor;
};
class BaumerFactor : public BaumerTest, public ::testing::WithParamInterface<FactorCase> {};

TEST_P(BaumerFactor, ReadsTheLeadingNumberWithinItsLimits)
{
    // A time other than 1 keeps the effective time distinct from the factor, so mixing up the two
    // would show.
    std::string xml = device_xml(property("init_integrationTime", "2.0"));
    // device_xml has no parameter for attributes of the inner node, so the text is inserted before
    // "gain=": replacing zero characters only inserts. If that attribute were renamed, find would
    // return npos and replace would throw.
    xml.replace(xml.find("gain="), 0, std::string("integrationTimeFact=\"") + GetParam().text + "\" ");
    const auto state = make_state(xml);
    const auto& times = state->get_accessor()->integration_times.value();
    EXPECT_DOUBLE_EQ(times.integration_time_factor.value(), GetParam().factor);
    // The product uses the limited factor: "1.5ms" gives 2.0 x 1.5 = 3.0, "abc" falls back to 0.01
    // and gives 0.02, and "500" is cut to 100 and gives 200.
    EXPECT_DOUBLE_EQ(times.effective_integration_time.value(), 2.0 * GetParam().factor);
}
INSTANTIATE_TEST_SUITE_P(Texts, BaumerFactor,
                         ::testing::Values(FactorCase{"with_unit", "1.5ms", 1.5}, FactorCase{"no_number", "abc", 0.01},
                                           FactorCase{"above_maximum", "500", 100.0}),
                         [](const auto& row) { return std::string(row.param.name); });

// A document whose state must not be constructed, with the kind of exception expected.
struct Refusal {
    const char* name;
    std::string xml;
    bool xml_error;  // else invalid value
};
class BaumerRefusals : public BaumerTest, public ::testing::WithParamInterface<Refusal> {};

// A missing required value is an XML error, while limits that contradict each other are an invalid
// value. The text must remain well-formed XML in both cases, since make_state also expects it to
// parse.
TEST_P(BaumerRefusals, EndConstruction)
{
    // EXPECT_THROW needs its exception type at compile time, so the flag picks between two
    // statements.
    if (GetParam().xml_error) {
        EXPECT_THROW(make_state(GetParam().xml), halvex::common::exception_xml_error);
    } else {
        EXPECT_THROW(make_state(GetParam().xml), halvex::common::exception_invalid_value);
    }
}

// Removes the first occurrence of `part` from a copy of the text. The part has to be there:
// otherwise find returns npos and erase throws std::out_of_range.
std::string without(std::string xml, const std::string& part)
{
    xml.erase(xml.find(part), part.size());
    return xml;
}

// Each row breaks one thing only; "no_flip", for example, removes flipX and leaves flipY. In the
// last row no maximum is given, so the minimum of 200 collides with the default maximum of 100.
INSTANTIATE_TEST_SUITE_P(
    Rows, BaumerRefusals,
    ::testing::Values(
        Refusal{"no_display_name", without(device_xml(), "displayName=\"Cam\""), true},
        Refusal{"no_model", without(device_xml(), property("model", "VCXG-13M")), true},
        Refusal{"no_clock_frequency", without(device_xml(), property("deviceTimeFreq", "1000000000")), true},
        Refusal{"no_flip", without(device_xml(), "flipX=\"false\""), true},
        Refusal{"no_gain", without(device_xml(), "gain=\"1.5\""), true},
        Refusal{"no_sensor_type", without(device_xml(), property("sensor_type", "IMX174")), true},
        Refusal{"gain_limits_inverted", device_xml("", property("gain_min", "10") + property("gain_max", "5")), false},
        Refusal{"factor_minimum_above_maximum", device_xml("", property("integrationTimeFact_min", "200")), false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
