// Preparing a connected camera for acquisition: what is written to it in which order for each trigger mode, the
// limits read back, cameras lacking features, and failures that set the link offline or must not recurse.
#include <string>
#include <utility>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include "baumer_frame_support.hpp"

namespace {
using namespace baumer_test;
using write_list = std::vector<std::pair<std::string, std::string>>;

/// What the link wrote to the camera after connecting to it, apart from the temperature reads.
write_list preparation_writes()
{
    // Collects in the order of writing. If the heartbeat timeout was not written, the result is
    // empty.
    write_list out;
    bool connected = false;
    for (const auto& write : bgapi2_sim::feature_writes("SN1")) {
        // The flag is tested before it is updated below, so the first heartbeat write is itself
        // left out. For example, the writes DeviceLinkHeartbeatTimeout, AcquisitionStop,
        // DeviceTemperatureSelector, Flash give AcquisitionStop, Flash. The temperature reads are
        // dropped because they are not part of the preparation and would break an exact
        // comparison.
        if (connected && write.feature != "DeviceTemperatureSelector") {
            out.emplace_back(write.feature, write.value);
        }
        // Once set, the flag stays set, so the writes of a later reconnection would be appended to
        // the same list.
        connected = connected || write.feature == "DeviceLinkHeartbeatTimeout";
    }
    return out;
}

write_list joined(std::initializer_list<write_list> parts)
{
    // Keeps order and repeats: two `stop` parts in a row give two AcquisitionStop entries, which
    // the expected sequences rely on.
    write_list out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

const write_list stop{{"AcquisitionStop", "Execute"}};
const write_list latch{{"TimestampLatch", "Execute"}};
const write_list flash{{"Flash", "On"}};
// Binning of 1 on both axes is still written, but without the binning modes that accompany a
// factor of 2.
const write_list preview{{"BinningHorizontal", "1"}, {"BinningVertical", "1"}};
// Pixel format and flips of the test node (flipX false, flipY true).
const write_list format_and_flips{{"PixelFormat", "Mono8"}, {"ReverseX", "0"}, {"ReverseY", "1"}};
// Exposure time (1 ms times the smallest factor 0.01, in us) and gain of the test node.
const write_list exposure_and_gain{{"ExposureTime", "10"}, {"Gain", "1.5"}};
// The line is selected before its mode is set because LineMode acts on the line chosen by
// LineSelector. The pair appears twice because the link writes it again after the activation.
const write_list line_in{{"TriggerSource", "Line1"}, {"LineSelector", "Line1"},           {"TriggerMode", "On"},
                         {"LineMode", "Input"},      {"TriggerActivation", "RisingEdge"}, {"LineSelector", "Line1"},
                         {"LineMode", "Input"}};
// The forced update after the preparation, and the same once more from the reconnection.
const write_list software_update = joined({stop, {{"AcquisitionStart", "Execute"}}, latch, exposure_and_gain});
// The variant for the modes other than software: two stops, no start and no latch. Both updates
// are built at start-up from the lists above. Objects in one file are initialised in the order of
// their definition, so moving an update above its parts would read lists that are not constructed
// yet.
const write_list paused_update = joined({stop, stop, exposure_and_gain});

struct PreparationCase {
    // Becomes the suffix of the test's name, so it has to be unique within the suite and consist
    // of letters, digits and underscores.
    const char* name;
    // Extra device properties for the state's XML; empty keeps the defaults, which trigger by
    // software.
    std::string properties;
    std::string node_properties;
    // Compared as a whole, so an additional, missing or reordered write fails the case.
    write_list expected;
};
// `BaumerTest` also serves plain `TEST_F` tests, so the parameter is added through the interface
// class instead of a parameterised base.
class BaumerPreparation : public BaumerTest, public ::testing::WithParamInterface<PreparationCase> {};

TEST_P(BaumerPreparation, WritesTheModesSequence)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml(GetParam().properties, GetParam().node_properties));
    // The online line follows the preparation and the updates, so the list of writes is complete
    // when it is read below.
    ASSERT_TRUE(cam.online(log_)) << all_texts(log_);
    EXPECT_EQ(preparation_writes(), GetParam().expected);
    // Nothing is left to apply. A scope still pending would make the link prepare the camera
    // again.
    EXPECT_FALSE(cam.state->get_accessor()->variables_scope_stopped.pending());
}

// The modes differ in few places. InternalClock alone turns the frame rate switch on, and it
// writes the rate in both updates; Free writes the same trigger settings with the switch at 0.
// External and Passive expect identical writes on the input line. The last case keeps the software
// trigger, so it ends with the same updates as the first, but it sets the output line and the
// readout height before the trigger, and its binning of 2 by 2 adds the Sum modes.
INSTANTIATE_TEST_SUITE_P(
    Modes, BaumerPreparation,
    ::testing::Values(
        PreparationCase{
            "software", "", "",
            joined({stop,
                    flash,
                    {{"TriggerMode", "On"}, {"TriggerSource", "Software"}, {"AcquisitionFrameRateEnable", "0"}},
                    preview,
                    format_and_flips,
                    latch,
                    software_update,
                    software_update})},
        PreparationCase{"internal_clock", property("init_triggerMode", "InternalClock"), "",
                        joined({stop,
                                flash,
                                {{"TriggerSource", "Off"}, {"TriggerMode", "Off"}, {"AcquisitionFrameRateEnable", "1"}},
                                preview,
                                format_and_flips,
                                latch,
                                stop,
                                stop,
                                {{"AcquisitionFrameRate", "1"}},
                                exposure_and_gain,
                                stop,
                                stop,
                                {{"AcquisitionFrameRate", "1"}},
                                exposure_and_gain})},
        PreparationCase{"external", property("init_triggerMode", "External") + property("TriggerInLine", "Line1"), "",
                        joined({stop, flash, line_in, preview, format_and_flips, latch, paused_update, paused_update})},
        PreparationCase{"passive", property("init_triggerMode", "Passive") + property("TriggerInLine", "Line1"), "",
                        joined({stop, flash, line_in, preview, format_and_flips, latch, paused_update, paused_update})},
        PreparationCase{"free", property("init_triggerMode", "Free"), "",
                        joined({stop,
                                flash,
                                {{"TriggerSource", "Off"}, {"TriggerMode", "Off"}, {"AcquisitionFrameRateEnable", "0"}},
                                preview,
                                format_and_flips,
                                latch,
                                paused_update,
                                paused_update})},
        PreparationCase{"lines_readout_and_hardware_binning",
                        property("TriggerOutSource", "ExposureActive") + property("TriggerOutLine", "Line2") +
                            property("xBinningHW", "2") + property("yBinningHW", "2") +
                            property("init_pixelFormat", "Mono12"),
                        property("ROIHeight", "32") + property("ROIOffsetY", "8"),
                        joined({stop,
                                flash,
                                {{"LineSelector", "Line2"},
                                 {"LineMode", "Output"},
                                 {"LineSource", "ExposureActive"},
                                 {"Height", "32"},
                                 {"OffsetY", "8"},
                                 {"TriggerMode", "On"},
                                 {"TriggerSource", "Software"},
                                 {"AcquisitionFrameRateEnable", "0"},
                                 {"BinningHorizontal", "2"},
                                 {"BinningVertical", "2"},
                                 {"BinningHorizontalMode", "Sum"},
                                 {"BinningVerticalMode", "Sum"},
                                 {"PixelFormat", "Mono12"},
                                 {"ReverseX", "0"},
                                 {"ReverseY", "1"}},
                                latch,
                                software_update,
                                software_update})}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- cameras without some features ----

struct MissingCase {
    const char* name;
    // Features taken away from the simulated camera before the link sees it.
    std::vector<std::string> without;
    // Settings that make the link want the missing feature, where the defaults would not use it.
    std::string properties;
    std::string absent_write;  ///< never written
    std::size_t flip_errors;   ///< "Failed to set sensor flip on device Cam."
};
// Shares the fixture of the plain tests, with one set of missing features per case.
class BaumerMissingFeature : public BaumerTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(BaumerMissingFeature, IsSkippedQuietly)
{
    auto spec = camera("SN1");
    spec.without = GetParam().without;
    bgapi2_sim::build_world(world_of({spec}));
    recorded_link cam(device_xml(GetParam().properties));
    ASSERT_TRUE(cam.online(log_)) << all_texts(log_);
    // Being online is not enough: the link also must not have tried to write the feature that the
    // camera lacks.
    for (const auto& [feature, value] : preparation_writes()) {
        EXPECT_NE(feature, GetParam().absent_write);
    }
    // A missing flip is an error just where the flip is asked for. The test node has flipX false
    // and flipY true, so a missing ReverseX gives 0 messages and a missing ReverseY gives 1.
    EXPECT_EQ(count_text(log_, "Failed to set sensor flip on device Cam."), GetParam().flip_errors);
    EXPECT_FALSE(cam.state->get_accessor()->variables_scope_stopped.pending());  // the mode was applied
}

// Two cases need more than the defaults to mean something. TriggerActivation is written for a line
// trigger, hence External with an input line, and the binning modes are written for a factor above
// 1, hence 2 by 2. With the defaults both cases would pass without touching the missing feature.
INSTANTIATE_TEST_SUITE_P(
    Cameras, BaumerMissingFeature,
    ::testing::Values(MissingCase{"flash", {"Flash"}, "", "Flash", 0},
                      MissingCase{
                          "frame_rate_switch", {"AcquisitionFrameRateEnable"}, "", "AcquisitionFrameRateEnable", 0},
                      MissingCase{"trigger_activation",
                                  {"TriggerActivation"},
                                  property("init_triggerMode", "External") + property("TriggerInLine", "Line1"),
                                  "TriggerActivation",
                                  0},
                      MissingCase{"binning_modes",
                                  {"BinningHorizontalMode", "BinningVerticalMode"},
                                  property("xBinningHW", "2") + property("yBinningHW", "2"),
                                  "BinningHorizontalMode",
                                  0},
                      MissingCase{"reverse_x_not_asked", {"ReverseX"}, "", "ReverseX", 0},
                      MissingCase{"reverse_y_asked", {"ReverseY"}, "", "ReverseY", 1}),
    [](const auto& row) { return std::string(row.param.name); });

// Preview binning doubles both axes and averages; a camera without both mode features corrects the brightness.
struct PreviewCase {
    const char* name;
    std::vector<std::string> without;
    // Holds just the binning and brightness writes, in order; the test filters out the others.
    write_list expected;
};
class BaumerPreviewBinning : public BaumerTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(BaumerPreviewBinning, IsAppliedByTheNextPreparation)
{
    auto spec = camera("SN1");
    spec.without = GetParam().without;
    bgapi2_sim::build_world(world_of({spec}));
    recorded_link cam(device_xml());
    ASSERT_TRUE(cam.online(log_));
    // The first preparation already wrote binning 1 by 1. Without the clearing those writes would
    // lead the list compared below.
    bgapi2_sim::clear_feature_writes();
    std::shared_future<halvex::common::relayed_types::update_status> applied;
    {
        // The block releases the accessor before the wait below, since the link needs the state to
        // apply the change.
        auto settings = cam.state->get_mutable_accessor();
        // The scope is set as one value, so it is copied, changed in one member and put back. The
        // other settings in it keep their values.
        auto scope = settings->variables_scope_stopped.value();
        scope.binning = true;
        applied = settings->variables_scope_stopped.set(scope);
    }
    // The future becomes ready when the link has dealt with the request, so the camera's writes
    // can be read without polling the log.
    ASSERT_EQ(applied.wait_for(patience), std::future_status::ready);
    write_list binning;
    for (const auto& write : bgapi2_sim::feature_writes("SN1")) {
        // `rfind` with position 0 is a prefix test, so it takes the two binning factors and the
        // two mode features alike.
        if (write.feature.rfind("Binning", 0) == 0 || write.feature == "BrightnessCorrection") {
            binning.emplace_back(write.feature, write.value);
        }
    }
    EXPECT_EQ(binning, GetParam().expected);
}

// One missing mode feature is enough to change the path: in the second case the camera still has
// BinningHorizontalMode, yet no mode is written and the brightness correction is switched on
// instead.
INSTANTIATE_TEST_SUITE_P(Cameras, BaumerPreviewBinning,
                         ::testing::Values(PreviewCase{"with_mode_features",
                                                       {},
                                                       {{"BinningHorizontal", "2"},
                                                        {"BinningVertical", "2"},
                                                        {"BinningHorizontalMode", "Average"},
                                                        {"BinningVerticalMode", "Average"}}},
                                           PreviewCase{"without_a_mode_feature",
                                                       {"BinningVerticalMode"},
                                                       {{"BinningHorizontal", "2"},
                                                        {"BinningVertical", "2"},
                                                        {"BrightnessCorrection", "On"}}}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- limits ----

struct LimitCase {
    const char* name;
    std::string node_properties;
    // In milliseconds like the settings, while the camera reports microseconds: its lower limit of
    // 10 us is 0.01 here.
    double exposure_min_ms;
    double exposure_max_ms;
    double gain_min;
    double gain_max;
    // True when the configured gain range lies outside the camera's, so that the link logs the
    // failure and keeps the configured limits.
    bool gain_refused;
};
class BaumerLimits : public BaumerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(BaumerLimits, AreNarrowedToTheCamerasRange)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));  // exposure 10 to 1,000,000 us, gain 0 to 24
    recorded_link cam(device_xml("", GetParam().node_properties));
    // Limits are read before the flips; a gain the camera cannot take never lets the link come online.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "Cam prepare Acquisition -> set sensor flips") > 0; }));
    // Held to the end of the test, so the limits compared below come from one state.
    const auto settings = cam.state->get_accessor();
    const auto& effective = settings->integration_times.value().effective_integration_time;
    EXPECT_DOUBLE_EQ(effective.minimum(), GetParam().exposure_min_ms);
    EXPECT_DOUBLE_EQ(effective.maximum(), GetParam().exposure_max_ms);
    EXPECT_DOUBLE_EQ(settings->gain.value().minimum(), GetParam().gain_min);
    EXPECT_DOUBLE_EQ(settings->gain.value().maximum(), GetParam().gain_max);
    // Compares whether the message appeared, not how often, because a link that does not come
    // online may prepare the camera repeatedly.
    EXPECT_EQ(count_text(log_, "Failed to determine numerical gain limits of device Cam. Using pre-defined values.") >
                  0,
              GetParam().gain_refused);
}

// The camera's exposure range of 10 to 1,000,000 us is 0.01 to 1000 ms. "inside" fits and is kept.
// In "beyond" the minimum of 5 stays, while the maximum drops from 2000 to 1000 and the gain
// maximum from 48 to 24. In "gain_outside" the range 30 to 40 shares nothing with 0 to 24, so it
// stays as configured.
INSTANTIATE_TEST_SUITE_P(
    Ranges, BaumerLimits,
    ::testing::Values(LimitCase{"inside",
                                property("integrationTime_min", "0.01") + property("integrationTime_max", "500") +
                                    property("gain_min", "1") + property("gain_max", "12"),
                                0.01, 500, 1, 12, false},
                      LimitCase{"beyond",
                                property("integrationTime_min", "5") + property("integrationTime_max", "2000") +
                                    property("gain_min", "0") + property("gain_max", "48"),
                                5, 1000, 0, 24, false},
                      LimitCase{"gain_outside", property("gain_min", "30") + property("gain_max", "40"), 0.01, 1000, 30,
                                40, true}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- failures ----

TEST_F(BaumerTest, ACameraThatCannotBeStoppedIsReconnected)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml());
    ASSERT_TRUE(cam.online(log_));
    // The re-preparation stops the camera twice (before and inside the preparation): both fail.
    bgapi2_sim::inject_fault("SN1/AcquisitionStop", "Execute", bgapi2_sim::failure::error, 2);
    {
        auto settings = cam.state->get_mutable_accessor();
        // Assigning the current value back changes no setting but marks the scope as pending,
        // which is what makes the link prepare the camera again.
        settings->variables_scope_stopped = settings->variables_scope_stopped.value();
    }
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 2; })) << all_texts(log_);
    // Two stops fail but one message and one teardown are expected, so the second failure must not
    // start another loss of the connection.
    EXPECT_EQ(count_text(log_, "Problems with device Cam. Stop before preparing acquisition."), 1u);
    EXPECT_EQ(count_text(log_, "Cam detectConnectionLoss-> device connection lost. tearing down."), 1u);
}

TEST_F(BaumerTest, ARefusedPixelFormatIsRetriedEachPassWithoutNesting)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    // Without a count the refusal lasts until `clear_faults` below, so each preparation up to then
    // fails on the format.
    bgapi2_sim::inject_fault("SN1/PixelFormat", "SetValue");
    recorded_link cam(device_xml());
    ASSERT_TRUE(cam.online(log_));
    ASSERT_TRUE(wait_for(
        [&] { return count_text(log_, "Cam prepareAcquisition done, synchronizing camera parameters.") >= 4; }));
    // Each preparation ends before the next begins.
    int open = 0;
    // Walks the log in order, counting preparations that have begun but not ended. Begin, done,
    // begin, done gives 1, 0, 1, 0; a preparation started inside another would reach 2 and fail.
    // The final value is not checked, because the log may have been copied in the middle of a
    // preparation.
    for (const auto& text : log_.texts()) {
        if (text == "Cam prepare acquisition") {
            ++open;
            ASSERT_EQ(open, 1);
        } else if (text == "Cam prepareAcquisition done, synchronizing camera parameters.") {
            --open;
        }
    }
    std::shared_future<halvex::common::relayed_types::update_status> retried;
    {
        auto settings = cam.state->get_mutable_accessor();
        // The refused format leaves the scope pending, and that is why the link retries although
        // nobody has asked again.
        EXPECT_TRUE(settings->variables_scope_stopped.pending());
        // Requested while the format is still refused. If a pass fails before the faults are
        // cleared, that failure must not settle the future with a result other than `done`.
        retried = settings->variables_scope_stopped.set(settings->variables_scope_stopped.value());
    }
    bgapi2_sim::clear_faults();
    ASSERT_EQ(retried.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(retried.get(), halvex::common::relayed_types::update_status::done);
}

}  // namespace
