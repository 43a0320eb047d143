// The simulated camera's setters and getters. A setter stores its value at once; its answer comes from the worker
// once the camera is online, so these tests read values back without waiting for the camera.
#include <halvex/mods/simcam/simcam.hpp>

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "simcam_support.hpp"

namespace {
using namespace simcam_test;
using halvex::common::level;
using halvex::data::TriggerMode::TriggerMode;

// One row: the name handed to the setter, the name the getter must return, and whether the setter
// knows the given one. `known` defaults to true, so only the rows for unknown names spell it out;
// in those, `stored` is the format the camera began with.
struct FormatName {
    const char* given;
    const char* stored;
    bool known = true;
};
class SimCamPixelFormat : public ::testing::TestWithParam<FormatName> {};

TEST_P(SimCamPixelFormat, MapsTheNameOrKeepsTheFormat)
{
    halvex::test::scoped_recording_sink sink;
    // Starting from Mono16 makes a kept format visible: after "Bayer8" the getter still says
    // Mono16. The "MULTI16" row ends on the same value, so there only the absence of the error
    // record shows that the name was mapped.
    auto camera = make_camera(small_simcam_xml(property("init_pixelFormat", "Mono16")));
    ASSERT_NE(camera, nullptr);
    const auto result = camera->set_pixelFormat(GetParam().given);
    EXPECT_EQ(camera->get_pixelFormat(), GetParam().stored);
    const bool known = GetParam().known;
    // The count is exact both ways: a known name must leave no such record, an unknown one a
    // single record at error level whose whole text matches.
    EXPECT_EQ(count_records(sink, level::error,
                            std::string("Sim unknown/unsupported pixel format: '") + GetParam().given + "'"),
              known ? 0u : 1u);
    ASSERT_TRUE(wait_online(*camera));
    EXPECT_EQ(answer(result), status::done);  // an unknown name is no failure of the setter
}
// The lookup is case-sensitive: "Mono8" is known, "mono8" is not. `given` also serves as the
// test's name, so it must be unique in the list and hold only characters that GoogleTest accepts
// in names.
INSTANTIATE_TEST_SUITE_P(Names, SimCamPixelFormat,
                         ::testing::Values(FormatName{"MULTI8", "Mono8"}, FormatName{"Mono8", "Mono8"},
                                           FormatName{"MULTI10", "Mono10"}, FormatName{"Mono12", "Mono12Packed"},
                                           FormatName{"MULTI12", "Mono12Packed"}, FormatName{"Mono14", "Mono14"},
                                           FormatName{"MULTI16", "Mono16"}, FormatName{"Mono10p", "Mono10Packed"},
                                           FormatName{"MULTI12P", "Mono12Packed"},
                                           FormatName{"Mono14Packed", "Mono14Packed"},
                                           FormatName{"Bayer8", "Mono16", false}, FormatName{"mono8", "Mono16", false}),
                         [](const auto& row) { return std::string(row.param.given); });

// `refused` picks the branch of the test: an exception in the result, or an answer from the
// worker. `stored` is what get_FPS must return in either case.
struct FrameRate {
    const char* name;
    double fps;
    bool refused;
    double stored;
};
class SimCamFrameRate : public ::testing::TestWithParam<FrameRate> {};

TEST_P(SimCamFrameRate, IsClampedOrRefused)
{
    // The start value 5 and the maximum 50 keep the outcomes apart: a refused rate leaves 5, a
    // rate over the maximum reads 50, and one within the limits reads as given.
    auto camera = make_camera(small_simcam_xml(property("init_fps", "5"), property("fps_max", "50")));
    ASSERT_NE(camera, nullptr);
    const auto result = camera->set_FPS(GetParam().fps);
    EXPECT_EQ(camera->get_FPS(), GetParam().stored);
    if (GetParam().refused) {
        // A wait of zero only asks for the state, so the camera's start-up cannot hide a late
        // refusal. As an ASSERT it also keeps the get() below from blocking on an unanswered
        // result.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);  // refused at once
        try {
            // get() rethrows the exception kept in the result; the FAIL after it is reached only
            // when the setter stored an answer instead.
            result.get();
            FAIL() << "the frame rate was taken";
        } catch (const halvex::common::exception_invalid_value& error) {
            // The reason names the limit.
            EXPECT_EQ(
                halvex::get_msgid(error.message())
                    .rfind("FPS test exception: the simulated camera runs below 100 frames per second, not at ", 0),
                0u)
                << halvex::get_msgid(error.message());
        }
    } else {
        ASSERT_TRUE(wait_online(*camera));
        EXPECT_EQ(answer(result), status::done);
    }
}
// 100 is itself refused, while 99 passes that check and is then cut to fps_max. NaN has its own
// row because it compares false with every number: a plain `fps >= 100` would let it through.
INSTANTIATE_TEST_SUITE_P(Rates, SimCamFrameRate,
                         ::testing::Values(FrameRate{"hundred", 100.0, true, 5.0},
                                           FrameRate{"not_a_number", std::nan(""), true, 5.0},
                                           FrameRate{"above_the_maximum", 99.0, false, 50.0},
                                           FrameRate{"within_limits", 12.5, false, 12.5}),
                         [](const auto& row) { return std::string(row.param.name); });

struct ModeRow {
    const char* name;
    TriggerMode mode;
    bool runs;
};
class SimCamTriggerMode : public ::testing::TestWithParam<ModeRow> {};

// The node has no init_running, so the camera begins stopped and a true get_Run can only come from
// set_TriggerMode. Mode and run flag are read before the camera is online, as the setter changes
// both at once.
TEST_P(SimCamTriggerMode, ExternalAndFreeStartTheCamera)
{
    auto camera = make_camera(small_simcam_xml());
    ASSERT_NE(camera, nullptr);
    const auto result = camera->set_TriggerMode(GetParam().mode);
    EXPECT_EQ(camera->get_TriggerMode(), GetParam().mode);
    EXPECT_EQ(camera->get_Run(), GetParam().runs);
    ASSERT_TRUE(wait_online(*camera));
    EXPECT_EQ(answer(result), status::done);
}
// None of the rows uses Software, the mode a camera starts in, so a setter that stored nothing
// would fail every row.
INSTANTIATE_TEST_SUITE_P(Modes, SimCamTriggerMode,
                         ::testing::Values(ModeRow{"External", halvex::data::TriggerMode::External, true},
                                           ModeRow{"Free", halvex::data::TriggerMode::Free, true},
                                           ModeRow{"Passive", halvex::data::TriggerMode::Passive, false},
                                           ModeRow{"InternalClock", halvex::data::TriggerMode::InternalClock, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SimCamOperations, ALaterSettingOverwritesAnUnansweredOne)
{
    auto camera = make_camera(small_simcam_xml());
    ASSERT_NE(camera, nullptr);
    const auto first = camera->set_Gain(2.0);
    // This must come within the camera's start-up second, before the worker has taken the first
    // value; otherwise the first result would be answered as done.
    const auto second = camera->set_Gain(3.0);
    EXPECT_EQ(answer(first), status::overwritten);  // answered at once, the camera is still offline
    EXPECT_EQ(camera->get_Gain(), 3.0);
    ASSERT_TRUE(wait_online(*camera));
    EXPECT_EQ(answer(second), status::done);
}

TEST(SimCamOperations, FixedAnswers)
{
    auto camera = make_camera(small_simcam_xml());
    ASSERT_NE(camera, nullptr);
    // This name does not come from the node, whose plugin attribute reads "SimCam".
    EXPECT_EQ(camera->get_Plugin(), "SimCam2");
    EXPECT_EQ(camera->get_SensorInfo(), "SimCam");
    EXPECT_EQ(camera->get_UserField(), "SimCam");
    // The id, display name and channel name are the ones simcam_xml writes into the node, so they
    // change with that helper.
    EXPECT_EQ(camera->get_ID(), "cam0");
    EXPECT_EQ(camera->get_DisplayName(), "Sim");
    EXPECT_EQ(camera->get_channelName(), "raw");
    EXPECT_EQ(camera->get_temperature(), 0.0);
    EXPECT_EQ(camera->get_bandwidth(), 0u);
    EXPECT_FALSE(camera->get_IsBusy());
    EXPECT_FALSE(camera->get_binning());
    // The node leaves the integration time at 1.0 and the factor at 0.01, so the effective time is
    // 0.01. Equality with get_IntegrationTime shows that the acquisition time is the base time,
    // not the product.
    EXPECT_EQ(camera->get_AcquisitionTime(), camera->get_IntegrationTime());
    // Comparing vectors checks the order too. The setter takes more modes than are listed here, as
    // the trigger mode rows above show.
    EXPECT_EQ(
        camera->get_SupportedTriggerModes(),
        (std::vector<TriggerMode>{halvex::data::TriggerMode::Software, halvex::data::TriggerMode::InternalClock}));
    EXPECT_EQ(camera->get_driver_queue_size(), 1u);
    EXPECT_EQ(camera->get_driver_queue_used(), 0u);
    // The request is answered as done, yet the getter goes on returning false: binning can be
    // asked for but has no effect.
    EXPECT_EQ(answer(camera->set_binning(true)), status::done);
    EXPECT_FALSE(camera->get_binning());
}

TEST(SimCamOperations, IntegrationTimeKeepsTheBaseAndClampsTheEffectiveTime)
{
    auto camera = make_camera(simcam_xml(property("res_x", "64"), property("integrationTime_max", "5"),
                                         "gain=\"1\" integrationTimeFact=\"0.5\""));
    ASSERT_NE(camera, nullptr);
    // 20 x 0.5 gives 10, which integrationTime_max cuts to 5. The limit applies to the product
    // only, so the base still reads 20.
    camera->set_IntegrationTime(20.0);
    EXPECT_EQ(camera->get_IntegrationTime(), 20.0);
    EXPECT_EQ(camera->get_IntegrationTimeFacts(), 0.5);
    // The object returned by lock_settings is a temporary that ends with this statement, so it is
    // not held during the next setter call.
    EXPECT_EQ(camera->lock_settings()->integration.value().effective_integration_time.value(), 5.0);
    // 20 x 0.1 gives 2, under the limit. Had the clamp changed the base to 5, the result would be
    // 0.5, so this step proves that the product is computed anew from the untouched base.
    camera->set_IntegrationTimeFacts(0.1);
    EXPECT_EQ(camera->lock_settings()->integration.value().effective_integration_time.value(), 2.0);
}
}  // namespace
