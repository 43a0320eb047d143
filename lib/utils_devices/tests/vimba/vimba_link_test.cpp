// The Allied Vision link on real threads against stand-in cameras: starting the API, discovery, the features set
// on connection, unplug and replug, giving up, and stopping.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/common/exceptions.hpp>

#include "vimba_link_support.hpp"

namespace {
using namespace vimba_test;

// Reads the use count of the instance that all links share as a static member. It must be back at
// 0 once the last link is gone.
int live_links()
{
    return VimbaDeviceLink::vimb.counter->get_accessor()->count;
}

// Logged when a link has connected its camera. The tests wait for it before they look at the
// camera, since the link works on its own thread; a second occurrence means a reconnection.
const std::string online = "***    Cam => online    ***";

// No world is built, so the start of the API fails inside the link's constructor. The exception
// leaves the constructor of the fixture too, and no link object remains to clean up after itself.
TEST_F(VimbaLinkTest, WithoutTheRuntimeConstructionFailsAndStartsNothing)
{
    try {
        link_fixture fixture;
        FAIL() << "a link was made without the runtime";
    } catch (const halvex::common::exception_hardware_malfunction& e) {
        EXPECT_NE(e.pretty().find("Unable to initialize hardware drivers"), std::string::npos);
    }
    // A failed construction must give back what it took: no share of the API, no registered
    // observer and no running worker.
    EXPECT_EQ(live_links(), 0);
    EXPECT_EQ(vmbcpp_sim::list_observers(), 0u);
    EXPECT_EQ(watch_.count("Cam worker started."), 0u);
}

TEST_F(VimbaLinkTest, TwoLinksStartTheApiOnceAndTheLastShutsItDown)
{
    vmbcpp_sim::build_world({});  // no camera: both links keep searching
    auto first = std::make_unique<link_fixture>();
    auto second = std::make_unique<link_fixture>();
    EXPECT_EQ(vmbcpp_sim::startups(), 1);
    EXPECT_EQ(live_links(), 2);
    EXPECT_EQ(vmbcpp_sim::list_observers(), 2u);
    // The count drops from 2 to 1, which must not stop the API under the second link.
    first.reset();
    EXPECT_TRUE(vmbcpp_sim::started());
    second.reset();
    EXPECT_FALSE(vmbcpp_sim::started());
    EXPECT_EQ(vmbcpp_sim::shutdowns(), 1);
    EXPECT_EQ(watch_.count("Loading VmbAPI instance"), 1u);
    EXPECT_EQ(watch_.count("Releasing VmbAPI instance"), 1u);
    // Each link registers an observer of its own, two in all above, and has to take it away again
    // when it is destroyed.
    EXPECT_EQ(vmbcpp_sim::list_observers(), 0u);
}

// The cameras are listed in the order in which they are added to the world, which matters where
// the first match wins. The last member is the id of the camera the link should settle on.
struct discovery_case {
    const char* name;
    std::vector<vmbcpp_sim::camera_spec> cameras;
    std::string properties;  // of the device node
    std::string chosen;
};

class VimbaDiscovery : public VimbaLinkTest, public ::testing::WithParamInterface<discovery_case> {};

TEST_P(VimbaDiscovery, ChoosesTheConfiguredCamera)
{
    vmbcpp_sim::build_world({GetParam().cameras});
    link_fixture fixture(device_xml(GetParam().properties));
    // The worker picks the camera on its own thread, so camera_id is read after the message that
    // says the choice is made.
    ASSERT_TRUE(watch_.wait_for("Cam worker -> deviceID identified. Starting acquisition loop."));
    EXPECT_EQ(fixture.link->camera_id, GetParam().chosen);
    ASSERT_TRUE(watch_.wait_for(online));
    EXPECT_TRUE(fixture.link->is_online());
    EXPECT_TRUE(vmbcpp_sim::status(GetParam().chosen).acquiring);
}

// Differs from the configured model, so discovery has to pass over it even when it comes first in
// the list.
vmbcpp_sim::camera_spec other_model(const std::string& id)
{
    auto spec = camera(id);
    spec.model = "Alvium 1800 U-500m";
    return spec;
}

// The user id set here is what requireSensorId is compared with; the serial number stays the one
// derived from the camera id.
vmbcpp_sim::camera_spec with_user_id(const std::string& id, const std::string& user)
{
    auto spec = camera(id);
    spec.user_id = user;
    return spec;
}

// In the first row DEV_0 is skipped for its model and DEV_1 is the first that fits. The hint
// SN-DEV_2 matches the serial that camera() derives from the id. A hint that matches nothing is no
// obstacle: the link falls back to DEV_1. A required identifier is strict, so S2 passes over DEV_1
// and DEV_3 and takes DEV_2, although it is last.
INSTANTIATE_TEST_SUITE_P(
    Cases, VimbaDiscovery,
    ::testing::Values(
        discovery_case{"FirstOfTheModel", {other_model("DEV_0"), camera("DEV_1"), camera("DEV_2")}, "", "DEV_1"},
        discovery_case{"HintNamesTheSecond",
                       {camera("DEV_1"), camera("DEV_2")},
                       property("serialNumberHint", "SN-DEV_2"),
                       "DEV_2"},
        discovery_case{"AbsentHintThenTheFirst",
                       {camera("DEV_1"), camera("DEV_2")},
                       property("serialNumberHint", "SN-NONE"),
                       "DEV_1"},
        discovery_case{"RequiredIdentifier",
                       {with_user_id("DEV_1", "S1"), camera("DEV_3"), with_user_id("DEV_2", "S2")},
                       property("requireSensorId", "S2"),
                       "DEV_2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VimbaLinkTest, ACameraOfAnotherIdentifierIsRejectedOnEveryPass)
{
    vmbcpp_sim::build_world({{with_user_id("DEV_1", "S1")}});
    link_fixture fixture(device_xml(property("requireSensorId", "S9")));
    const std::string rejected = "Rejected opening device node 'Cam' because the factory calibration belongs to a "
                                 "different device. Please install factory files for Camera S/N 'S1' (and restart "
                                 "the software) or connect camera with S/N 'S9'.";
    // Waiting for the message twice shows that the link keeps searching after a rejection, and
    // looks at the camera again on the next pass.
    ASSERT_TRUE(watch_.wait_for(rejected, 2));
    EXPECT_TRUE(fixture.link->camera_id.empty());
    // Ends the worker first; otherwise a new pass could have the camera open just when its status
    // is read.
    fixture.link.reset();
    EXPECT_FALSE(vmbcpp_sim::status("DEV_1").open);  // closed after each check
    EXPECT_EQ(watch_.count("Attempting to connect device Cam ..."), 0u);
}

// The two lists hold the values expected to be written to the camera, in order. An empty list
// means that the feature must not be written at all, which differs from writing a zero.
struct throughput_case {
    const char* name;
    std::string settings;    // settings file properties
    std::string properties;  // device node properties
    std::vector<std::string> mode;
    std::vector<std::string> limit;
};

class VimbaConnection : public VimbaLinkTest, public ::testing::WithParamInterface<throughput_case> {
protected:
    // Gives each row its own settings, where the throughput limit and the key that a device node
    // may refer to are looked up.
    std::string settings() const override { return GetParam().settings; }
};

TEST_P(VimbaConnection, WritesTheStaticFeaturesAndResetsTheTimestamp)
{
    vmbcpp_sim::build_world({{camera("DEV_1")}});
    link_fixture fixture(device_xml(GetParam().properties + property("hardware_binning_x", "2")));
    ASSERT_TRUE(watch_.wait_for(online));
    // The two axes expect different values, so mixing them up would be noticed. Comparing whole
    // lists also catches a feature that is written twice.
    EXPECT_EQ(writes_of("DEV_1", "ReverseX"), std::vector<std::string>{"false"});
    EXPECT_EQ(writes_of("DEV_1", "ReverseY"), std::vector<std::string>{"true"});
    EXPECT_EQ(writes_of("DEV_1", "DeviceLinkThroughputLimitMode"), GetParam().mode);
    EXPECT_EQ(writes_of("DEV_1", "DeviceLinkThroughputLimit"), GetParam().limit);
    EXPECT_EQ(writes_of("DEV_1", "BinningHorizontalMode"), std::vector<std::string>{"Sum"});
    EXPECT_EQ(writes_of("DEV_1", "BinningVerticalMode"), std::vector<std::string>{"Sum"});
    EXPECT_EQ(writes_of("DEV_1", "TimestampReset"), std::vector<std::string>{"Execute"});
    // Every trigger selector switched off before the timestamp reset.
    const auto writes = vmbcpp_sim::feature_writes("DEV_1");
    // Collects the trigger writes up to the timestamp reset and stops there, as later trigger
    // writes belong to the setup of the acquisition and are not part of this check.
    std::vector<vmbcpp_sim::feature_write> until_reset;
    for (const auto& write : writes) {
        if (write.feature == "TimestampReset") {
            break;
        }
        if (write.feature == "TriggerSelector" || write.feature == "TriggerMode") {
            until_reset.push_back(write);
        }
    }
    // TriggerMode acts on the trigger that is selected at that moment, so each selector write must
    // come directly before its mode. With the order changed, one trigger could stay on.
    const std::vector<vmbcpp_sim::feature_write> off{{"TriggerSelector", "FrameStart"},
                                                     {"TriggerMode", "Off"},
                                                     {"TriggerSelector", "AcquisitionStart"},
                                                     {"TriggerMode", "Off"}};
    EXPECT_EQ(until_reset, off);

    // The state dump of a started acquisition: every line and trigger selector, the selectors set back after it.
    EXPECT_GE(watch_.count("Cam AcquisitionFrameRate = \t\t'10.000000'"), 1u);
    // The dump may be logged more than once, hence a minimum instead of an exact count.
    EXPECT_GE(watch_.count("Cam AcquisitionFrameRateEnable = \t\t'0'"), 1u);
    EXPECT_GE(watch_.count("Cam LineSelector = \t\t'Line3'"), 1u);
    EXPECT_GE(watch_.count("Cam TriggerSelector = \t\t'AcquisitionStart'"), 1u);
    // Reading all lines and triggers moves the selectors. They must end on Line0 and FrameStart
    // again, or later writes would reach the last line or trigger visited.
    EXPECT_EQ(vmbcpp_sim::feature_value("DEV_1", "LineSelector"), "Line0");
    EXPECT_EQ(vmbcpp_sim::feature_value("DEV_1", "TriggerSelector"), "FrameStart");
}

// Without a limit the mode is switched off and no value is written. With 200000000 in the settings
// the mode goes on and that value is written. In the last row the device node names the key
// cam_limit, and its 300000000 wins over the general 200000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, VimbaConnection,
    ::testing::Values(
        throughput_case{"NoLimit", "", "", {"Off"}, {}},
        throughput_case{"FromTheSettings", property("vimba_throughputlimit", "200000000"), "", {"On"}, {"200000000"}},
        throughput_case{"FromTheDevice",
                        property("vimba_throughputlimit", "200000000") + property("cam_limit", "300000000"),
                        property("device_throughput_limit_ref", "cam_limit"),
                        {"On"},
                        {"300000000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VimbaLinkTest, UnpluggedTornDownAndReconnectedWhenPluggedAgain)
{
    vmbcpp_sim::build_world({{camera("DEV_1"), camera("DEV_2")}});
    link_fixture fixture;
    ASSERT_TRUE(watch_.wait_for(online));

    vmbcpp_sim::unplug("DEV_2");  // another camera: only logged
    ASSERT_TRUE(watch_.wait_for("Vimba camera plugged out: DEV_2"));
    EXPECT_TRUE(fixture.link->is_online());

    vmbcpp_sim::unplug("DEV_1");
    // The tear down runs on a thread of the link, so the offline state is checked after its
    // message.
    ASSERT_TRUE(watch_.wait_for("Cam tear down -> disconnect device"));
    EXPECT_FALSE(fixture.link->is_online());
    EXPECT_EQ(watch_.count("Vimba camera plugged out: DEV_1"), 1u);
    // Makes sure that a search has come up empty before the camera returns, so the reconnection
    // below really starts from a missing device.
    ASSERT_TRUE(watch_.wait_for("Cam device not found "));

    vmbcpp_sim::plug("DEV_1");
    // The message of the first connection is still in the log, so the second one is the sign of
    // the reconnection.
    ASSERT_TRUE(watch_.wait_for(online, 2));
    EXPECT_TRUE(fixture.link->is_online());
    EXPECT_TRUE(vmbcpp_sim::status("DEV_1").acquiring);
}

// Names a scheduler that does not exist, to show that a bad thread setting does not keep the link
// from working.
class VimbaUnknownScheduler : public VimbaLinkTest {
protected:
    std::string settings() const override { return property("frame_time_critical_thread_scheduler", "SCHED_NONSENSE"); }
};

// An unusable role setting is reported and ignored: the link still comes online and stops cleanly.
TEST_F(VimbaUnknownScheduler, TheLinkRunsAndStops)
{
    vmbcpp_sim::build_world({{camera("DEV_1")}});
    link_fixture fixture;
    ASSERT_TRUE(watch_.wait_for(online));
    std::size_t reported = 0;
    for (const auto& text : watch_.texts()) {
        // Compares the start of the text, since the rest of the message is not fixed here; rfind
        // with position 0 matches at the beginning or not at all.
        reported += text.rfind("Thread VimbaDeviceHandler keeps its scheduling", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(reported, 1u);
    // Destroying the link ends its worker, so the shutdown message is in the log when it is
    // counted next.
    fixture.link.reset();
    EXPECT_EQ(watch_.count("Cam worker -> shut down. Readon: cancellation requested (clean)"), 1u);
}

TEST_F(VimbaLinkTest, GivesUpAfterTenAttemptsAndAsksForOneRestart)
{
    vmbcpp_sim::build_world({{camera("DEV_1")}});
    vmbcpp_sim::inject_fault("DEV_1", "Open");  // found without opening, never connected
    link_fixture fixture;
    ASSERT_TRUE(watch_.wait_for("Cam acquisition loop terminated"));
    // The restart is requested through the callback, possibly a little after the loop has logged
    // its end, so the counter is waited for.
    ASSERT_TRUE(watch_.wait_until([&] { return *fixture.restarts == 1; }));
    EXPECT_TRUE(fixture.link->stop_requested);
    EXPECT_EQ(watch_.count("Attempting to connect device Cam ..."), 1u);
    // The first attempt has a message of its own, and the repeats are numbered from 2 to 10. That
    // makes 1 + 9 = 10 attempts, matching the ten "device not found" messages below.
    for (int attempt = 2; attempt <= 10; ++attempt) {
        EXPECT_EQ(watch_.count("Cam - failed to connect. Attempt again... " + std::to_string(attempt) + " / 10"), 1u);
    }
    EXPECT_EQ(watch_.count("Cam device not found "), 10u);
    EXPECT_EQ(watch_.count("Cam Giving up hardware link. Check cables. Trying to reset entire module."), 1u);
    EXPECT_FALSE(vmbcpp_sim::status("DEV_1").open);
}

TEST_F(VimbaLinkTest, AFailedTimestampResetClosesTheCameraAgain)
{
    vmbcpp_sim::build_world({{camera("DEV_1")}});
    // The first connection fails at the reset and the second goes through, as the single error
    // message and the single "2 / 10" below show. The second one can open the camera because the
    // first let go of it.
    vmbcpp_sim::inject_fault("DEV_1/TimestampReset", "RunCommand", -1, 1);
    link_fixture fixture;
    ASSERT_TRUE(watch_.wait_for(online));
    EXPECT_EQ(watch_.count("Cam could not reset timestamp "), 1u);
    EXPECT_EQ(watch_.count("Cam - failed to connect. Attempt again... 2 / 10"), 1u);
}

TEST_F(VimbaLinkTest, AnUnplugAfterTheLinkIsGoneCallsNothing)
{
    vmbcpp_sim::build_world({{camera("DEV_1"), camera("DEV_2")}});
    auto fixture = std::make_unique<link_fixture>();
    ASSERT_TRUE(watch_.wait_for(online));
    // Keeps the API started, so the unplug is still announced; it takes the other camera.
    auto keep_api = std::make_unique<link_fixture>(device_xml(property("serialNumberHint", "SN-DEV_2")));
    fixture.reset();
    // Taken after the link is destroyed, so that a tear down during its destruction is part of the
    // baseline and the unplug must add none.
    const auto tear_downs = watch_.count("Cam tear down");
    vmbcpp_sim::unplug("DEV_1");
    ASSERT_TRUE(watch_.wait_for("Vimba camera plugged out: DEV_1"));  // told to the other link's observer only
    EXPECT_EQ(watch_.count("Vimba camera plugged out: DEV_1"), 1u);
    EXPECT_EQ(watch_.count("Cam tear down"), tear_downs);
    // The remaining observer belongs to the link that keeps the API running.
    EXPECT_EQ(vmbcpp_sim::list_observers(), 1u);
}

TEST_F(VimbaLinkTest, TheSdkLockIsFreeWhileALinkPausesItsSearch)
{
    // Replaces the short search pause from SetUp by one far longer than the test may take. SetUp
    // puts the short pauses back for the next test.
    halvex::mods::baumer::set_link_timing({std::chrono::minutes(2), std::chrono::milliseconds(5)});
    vmbcpp_sim::build_world({{with_user_id("DEV_1", "S1")}});
    // The camera has the right model but identifier S1 instead of S9, so each search ends in a
    // rejection and then in the long pause.
    link_fixture fixture(device_xml(property("requireSensorId", "S9")));
    ASSERT_TRUE(watch_.wait_for("Cam discoverDevice -> found correct model: 'Alvium 1800 U-240c' - SN SN-DEV_1 ID: "
                                "DEV_1"));
    // Held across the pause, this would wait two minutes and the watchdog would end the test; destroying the
    // link ends the pause at once.
    {
        // If the search still holds the lock when its message appears, this waits for the end of
        // that pass, which is short; the pause after it must not hold the lock.
        std::scoped_lock sdk(VimbaDeviceLink::vimba_sdk_static_mutex);
    }
    fixture.link.reset();
    EXPECT_EQ(watch_.count("Cam worker -> shut down. Readon: cancellation requested (clean)"), 1u);
}

}  // namespace
