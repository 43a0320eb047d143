// Settings reaching the camera through the link's passes: answers to the setters, frame-rate limits, failures that
// reconnect, the clock adjustment, the temperature, and skipped triggers.
#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include "baumer_frame_support.hpp"

namespace {
using namespace baumer_test;
using halvex::common::relayed_types::update_status;
using status_future = std::shared_future<update_status>;
using accessor = halvex::common::locked_type<Baumer2DeviceState>::mutable_accessor;

// Drives a simulated camera through the settings that a link exposes and checks both ends. The
// tests build the simulated world first, open a recorded_link on it and, except for the
// temperature test, wait until it is online before going on. A setting is changed through a
// mutable accessor that lives only in an inner block; its setter returns a future, which a pass of
// the link answers later. Only after that answer do the tests compare the camera's feature values,
// its recorded writes or the log lines.
bool answered(const status_future& future)
{
    // The limited wait turns a change that is never answered into a failed assertion, where a
    // plain get() would hang the test run.
    return future.wait_for(patience) == std::future_status::ready;
}

// Two changes of one setting in a row: the first is answered as overwritten, the second reaches the camera.
struct UpdateCase {
    const char* name;
    // Extra XML for the device's configuration; empty keeps what device_xml() gives by itself.
    std::string properties;
    // Takes the number in the setting's own unit, while `written` is text in the camera's unit: an
    // exposure of 2.5 is expected as "2500".
    std::function<status_future(accessor&, double)> change;
    const char* feature;
    double first;
    double second;
    const char* written;  ///< the camera's value of `feature` afterwards
};
// BaumerTest already is a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class BaumerUpdate : public BaumerTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(BaumerUpdate, TheLastChangeIsAppliedAndTheEarlierOneOverwritten)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml(GetParam().properties));
    ASSERT_TRUE(cam.online(log_));
    status_future first;
    status_future second;
    {
        // Both changes go through one accessor, so the second replaces the first before a pass of
        // the link can apply it. With an accessor for each, the first might be answered as done.
        auto settings = cam.state->get_mutable_accessor();
        first = GetParam().change(settings, GetParam().first);
        second = GetParam().change(settings, GetParam().second);
    }
    // Only the second answer has a time limit. The get() on the first relies on its having been
    // answered when the second change replaced it.
    ASSERT_TRUE(answered(second));
    EXPECT_EQ(first.get(), update_status::overwritten);
    EXPECT_EQ(second.get(), update_status::done);
    EXPECT_EQ(bgapi2_sim::feature_value("SN1", GetParam().feature), GetParam().written);
}

status_future change_gain(accessor& settings, double gain)
{
    // Assigning to a copy of the current value, instead of building a new one, keeps whatever else
    // its type carries besides the number.
    auto value = settings->gain.value();
    value = gain;
    return settings->gain.set(value);
}
status_future change_time(accessor& settings, double milliseconds)
{
    // The whole group of times is set at once, so the copy carries the other times over unchanged.
    auto times = settings->integration_times.value();
    times.effective_integration_time = milliseconds;
    return settings->integration_times.set(times);
}
// The rate reaches the camera only when the link runs with the InternalClock trigger mode, which
// is why the rows for it add that property.
status_future change_rate(accessor& settings, double fps)
{
    auto rate = settings->fps.value();
    rate = fps;
    return settings->fps.set(rate);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BaumerUpdate,
    ::testing::Values(UpdateCase{"gain", "", change_gain, "Gain", 3, 6.5, "6.5"},
                      UpdateCase{"exposure_in_microseconds", "", change_time, "ExposureTime", 4, 2.5, "2500"},
                      UpdateCase{"frame_rate", property("init_triggerMode", "InternalClock"), change_rate,
                                 "AcquisitionFrameRate", 20, 25, "25"},
                      // The camera's largest rate lowers the settings' limit; the change is made again at it.
                      UpdateCase{"frame_rate_beyond_the_camera", property("init_triggerMode", "InternalClock"),
                                 change_rate, "AcquisitionFrameRate", 20, 500, "200"}),
    [](const auto& row) { return std::string(row.param.name); });

// Without the InternalClock property the change is still answered as done, so a caller waiting on
// the future is not left hanging.
TEST_F(BaumerTest, AFrameRateOutsideTheInternalClockIsAnsweredWithoutTheCamera)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml());
    ASSERT_TRUE(cam.online(log_));
    status_future applied;
    {
        auto settings = cam.state->get_mutable_accessor();
        applied = change_rate(settings, 42);
    }
    ASSERT_TRUE(answered(applied));
    EXPECT_EQ(applied.get(), update_status::done);
    // The list also holds the writes made while the link came online, so the preparation must not
    // have touched the rate either. Reading it before the answer would prove nothing.
    for (const auto& write : bgapi2_sim::feature_writes("SN1")) {
        EXPECT_NE(write.feature, "AcquisitionFrameRate");
    }
}

TEST_F(BaumerTest, AFrameRateWaitsForItsSwitchToBeTurnedOnAgain)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml(property("init_triggerMode", "InternalClock")));
    ASSERT_TRUE(cam.online(log_));
    // The switch is turned off at the camera itself, after the link has come online, so the link
    // learns of it only when it tries to apply the rate.
    bgapi2_sim::set_feature_value("SN1", "AcquisitionFrameRateEnable", "false");
    status_future applied;
    {
        auto settings = cam.state->get_mutable_accessor();
        applied = change_rate(settings, 12);
    }
    ASSERT_TRUE(answered(applied));
    // The preparation sets the rate again, answering the waiting change as overwritten, and then applies it.
    EXPECT_EQ(applied.get(), update_status::overwritten);
    EXPECT_EQ(count_text(log_, "Cam updateParams -> fps could not be set, because FPS-mode is not enabled. Issue "
                               "'prepareAcquisition' now "),
              1u);
    // The forced update that ends the preparation writes the rate after the answer.
    EXPECT_TRUE(wait_for([] { return bgapi2_sim::feature_value("SN1", "AcquisitionFrameRate") == "12"; }));
    EXPECT_EQ(bgapi2_sim::feature_value("SN1", "AcquisitionFrameRateEnable"), "1");  // the preparation's
}

// A camera that refuses a setting is reconnected; the preparation sets the value again (answering the waiting change
// as overwritten) and its forced update applies it.
struct FailureCase {
    const char* name;
    std::string properties;
    // Written as the camera's serial number, a slash and the feature, such as "SN1/Gain".
    const char* fault_object;
    const char* fault_operation;
    std::function<status_future(accessor&)> change;
    const char* error;
    const char* feature;  ///< the camera's feature showing the value afterwards; none: the camera acquires
    // Compared only when `feature` is set; both are null in the row that starts the acquisition.
    const char* written;
};
class BaumerUpdateFailure : public BaumerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BaumerUpdateFailure, SetsTheLinkOfflineAndIsAppliedAfterTheReconnection)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml(GetParam().properties));
    ASSERT_TRUE(cam.online(log_));
    // Injected only once the link is online, so that the first connection's own writes do not use
    // it up. The count of 1 lets the write after the reconnection succeed.
    bgapi2_sim::inject_fault(GetParam().fault_object, GetParam().fault_operation, bgapi2_sim::failure::error, 1);
    status_future applied;
    {
        auto settings = cam.state->get_mutable_accessor();
        applied = GetParam().change(settings);
    }
    ASSERT_TRUE(answered(applied)) << all_texts(log_);
    EXPECT_EQ(applied.get(), update_status::overwritten);
    // The first online line belongs to the connection made above, the second to the reconnection.
    // The answer comes before the forced update, so the camera's value is not read until this line
    // has appeared.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 2; }));
    // Exactly one error line shows that applying the value again did not fail as well.
    EXPECT_EQ(count_text(log_, GetParam().error), 1u);
    if (GetParam().feature != nullptr) {
        EXPECT_EQ(bgapi2_sim::feature_value("SN1", GetParam().feature), GetParam().written);
    } else {
        EXPECT_TRUE(bgapi2_sim::status("SN1").acquiring);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BaumerUpdateFailure,
    ::testing::Values(
        FailureCase{"gain", "", "SN1/Gain", "SetDouble", [](accessor& s) { return change_gain(s, 2); },
                    "Failed to set gain on device Cam.", "Gain", "2"},
        FailureCase{"exposure", "", "SN1/ExposureTime", "SetDouble", [](accessor& s) { return change_time(s, 3); },
                    "Failed to set integration time on device Cam.", "ExposureTime", "3000"},
        FailureCase{"frame_rate", property("init_triggerMode", "InternalClock"), "SN1/AcquisitionFrameRate",
                    "SetDouble", [](accessor& s) { return change_rate(s, 15); }, "Failed to set FPS on device Cam.",
                    "AcquisitionFrameRate", "15"},
        FailureCase{"start", property("init_triggerMode", "InternalClock"), "SN1/AcquisitionStart", "Execute",
                    [](accessor& s) { return s->running.set(true); },
                    "Could not start acquisition on device Cam. Try reboot the camera.", nullptr, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BaumerTest, AClockAdjustmentMovesTheSynchronisedHostTime)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml());
    ASSERT_TRUE(cam.online(log_));
    Baumer2DeviceState::time_point before;
    status_future applied;
    {
        auto settings = cam.state->get_mutable_accessor();
        // Read through the same accessor as the change, so that no adjustment can slip in between.
        // Setting -5 must then move the time back by exactly 5 ms.
        before = settings->sync_host_time;
        applied = settings->clock_adjustment.set(-5);
    }
    ASSERT_TRUE(answered(applied));
    EXPECT_EQ(cam.state->get_accessor()->sync_host_time, before - std::chrono::milliseconds(5));
}

TEST_F(BaumerTest, TheCamerasTemperatureReachesTheSettings)
{
    auto spec = camera("SN1");
    // Must be set before build_world, which receives the finished description of the camera.
    spec.temperature = 47.25;
    bgapi2_sim::build_world(world_of({spec}));
    recorded_link cam(device_xml());
    // 47.25 has an exact binary form, so comparing with == is sound here.
    ASSERT_TRUE(wait_for([&] { return cam.state->get_accessor()->temperature == 47.25; }));
}

TEST_F(BaumerTest, ASkippedTriggerRaisesADroppedFrameEvent)
{
    // Declared before the link, so it is there to collect events from the link's start and is
    // destroyed after it.
    dropped_frames events;
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml());
    ASSERT_TRUE(cam.online(log_));
    bgapi2_sim::raise_device_event("SN1", "TriggerSkipped");
    // The line comes just before the event is raised: wait for the event.
    ASSERT_TRUE(wait_for([&] { return events.delivered() == 1; }));
    EXPECT_EQ(count_text(log_, "Cam detectFrameDrop -> detected a dropped frame. "), 1u);
    // Comparing the whole list also proves that no second event came. The number beside the
    // device's name is the largest 64-bit value, not an id that counts up.
    EXPECT_EQ(events.events(),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"Cam", std::numeric_limits<std::uint64_t>::max()}}));
}

}  // namespace
