// The link's acquisition loop applying changed settings to a stand-in camera and answering each request: applied,
// overwritten, or failed with the reason; the frame-rate cap, the software trigger, the restart on a mode change.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/common/exceptions.hpp>

#include "vimba_link_support.hpp"

namespace vimba_updates_test {
namespace {
using namespace vimba_test;
using halvex::common::relayed_types::update_status;
using setter_future = std::shared_future<update_status>;

// Drives a live link against one simulated camera and checks how setting changes are answered. A
// test builds the world, starts the link and waits for the log text below, then changes a setting
// through the locked state and keeps the returned future. The link's own thread takes the change
// up and fulfils the future. The test then compares that answer with the simulator's feature
// values and the recorded log. The state lock has to be released before a test waits, which is why
// changes sit in short blocks or single statements.
const std::string online = "***    Cam => online    ***";

// Folds the returned status and the two expected exceptions into one value, so that a table row
// can name its result.
enum class outcome {
    applied,
    invalid_value,
    invalid_state,
};

// A timeout is only recorded as a failure, and get() then still blocks until an answer arrives. An
// overwritten request also returns applied, but the status check has failed the test by then. Any
// other exception leaves the function and fails the test.
outcome outcome_of(const setter_future& future)
{
    EXPECT_EQ(future.wait_for(patience), std::future_status::ready);
    try {
        EXPECT_EQ(future.get(), update_status::done);
        return outcome::applied;
    } catch (const halvex::common::exception_invalid_value&) {
        return outcome::invalid_value;
    } catch (const halvex::common::exception_invalid_state&) {
        return outcome::invalid_state;
    }
}

/// A connected link in Software mode over camera "DEV_1".
class VimbaUpdates : public VimbaLinkTest {
protected:
    // The world must exist before the link is constructed, because the link looks for its camera
    // there. The spec is taken by value, so a test can remove features from its own copy first.
    void connect(vmbcpp_sim::camera_spec spec = camera("DEV_1"), const std::string& xml = device_xml())
    {
        vmbcpp_sim::build_world({{spec}});
        fixture_.emplace(xml);
        ASSERT_TRUE(watch_.wait_for(online));
    }
    // Ends the link before the base class tears down; as a member, the fixture would otherwise
    // outlive that step.
    void TearDown() override
    {
        fixture_.reset();
        VimbaLinkTest::TearDown();
    }
    // The accessor holds the state's lock for as long as it lives: to the end of the statement for
    // a temporary, to the end of the block for a named one. This non-const overload is the one
    // test bodies pick, beside the base's const settings().
    auto settings() { return fixture_->state->get_mutable_accessor(); }
    using VimbaLinkTest::settings;

    // Optional, so that the link starts in connect() and not when the test object is constructed.
    std::optional<link_fixture> fixture_;
};

struct update_case {
    const char* name;
    std::vector<std::string> without;  // features the camera lacks
    std::string fault;                 // "feature/operation" made to fail
    // Called with the state locked; it must return the future without waiting on it.
    std::function<setter_future(VimbaDeviceState&)> change;
    outcome expected;
    // An empty name skips the check of the camera's value.
    std::string feature{};  // written on success ...
    std::string value{};    // ... with this value
};

class VimbaUpdateTable : public VimbaUpdates, public ::testing::WithParamInterface<update_case> {};

TEST_P(VimbaUpdateTable, AnswersTheRequest)
{
    const auto& row = GetParam();
    auto spec = camera("DEV_1");
    spec.without = row.without;
    connect(spec);
    // The fault is injected after connecting, so it hits the tested change and not the link's own
    // setup. "Gain/SetValue" becomes target "DEV_1/Gain" with operation "SetValue".
    if (!row.fault.empty()) {
        const auto slash = row.fault.find('/');
        vmbcpp_sim::inject_fault("DEV_1/" + row.fault.substr(0, slash), row.fault.substr(slash + 1));
    }
    vmbcpp_sim::clear_feature_writes();
    // The temporary accessor is gone at the end of this statement, which frees the lock for the
    // link's thread before the wait below.
    setter_future future = row.change(*settings());
    EXPECT_EQ(outcome_of(future), row.expected);
    if (!row.feature.empty()) {
        EXPECT_EQ(vmbcpp_sim::feature_value("DEV_1", row.feature), row.value);
    }
}

// Starts from a copy of the current setting, so that only the number changes and its limits are
// kept.
setter_future set_gain(VimbaDeviceState& s, double value)
{
    auto gain = s.gain.value();
    gain = value;
    return s.gain.set(gain);
}

// With a factor of 1.0 the effective time equals the integration time. The camera's feature counts
// microseconds, so 4.0 ms is expected there as 4000.
setter_future set_exposure_ms(VimbaDeviceState& s, double ms)
{
    auto times = s.integration_times.value();
    times.integration_time = ms;
    times.integration_time_factor = 1.0;
    times.effective_integration_time = ms;
    return s.integration_times.set(times);
}

// A missing feature still counts as applied. A refused write gives invalid_value for gain,
// exposure and pixel format, but invalid_state for a trigger mode. The row names become test
// names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, VimbaUpdateTable,
    ::testing::Values(
        update_case{"Gain", {}, "", [](auto& s) { return set_gain(s, 2.5); }, outcome::applied, "Gain", "2.5"},
        update_case{"GainNotSupported", {"Gain"}, "", [](auto& s) { return set_gain(s, 2.5); }, outcome::applied},
        update_case{
            "GainRefused", {}, "Gain/SetValue", [](auto& s) { return set_gain(s, 2.5); }, outcome::invalid_value},
        update_case{"Exposure",
                    {},
                    "",
                    [](auto& s) { return set_exposure_ms(s, 4.0); },
                    outcome::applied,
                    "ExposureTime",
                    "4000"},
        update_case{"ExposureRefused",
                    {},
                    "ExposureTime/SetValue",
                    [](auto& s) { return set_exposure_ms(s, 4.0); },
                    outcome::invalid_value},
        update_case{"PixelFormat",
                    {},
                    "",
                    [](auto& s) { return s.pixel_format.set("Mono12"); },
                    outcome::applied,
                    "PixelFormat",
                    "Mono12"},
        update_case{"PixelFormatRefused",
                    {},
                    "PixelFormat/SetValue",
                    [](auto& s) { return s.pixel_format.set("Mono12"); },
                    outcome::invalid_value},
        update_case{"InternalClock",
                    {},
                    "",
                    [](auto& s) { return s.trigger_mode.set(halvex::data::TriggerMode::InternalClock); },
                    outcome::applied,
                    "AcquisitionFrameRateEnable",
                    "true"},
        update_case{"InternalClockRefused",
                    {},
                    "AcquisitionFrameRateEnable/SetValue",
                    [](auto& s) { return s.trigger_mode.set(halvex::data::TriggerMode::InternalClock); },
                    outcome::invalid_state},
        update_case{"SoftwareSourceRefused",
                    {},
                    "TriggerSource/SetValue",
                    [](auto& s) { return s.trigger_mode.set(halvex::data::TriggerMode::Software); },
                    outcome::invalid_state},
        update_case{"ExternalWithoutInputLine",
                    {},
                    "",
                    [](auto& s) { return s.trigger_mode.set(halvex::data::TriggerMode::External); },
                    outcome::invalid_state},
        update_case{"FreeIsNoMode",
                    {},
                    "",
                    [](auto& s) { return s.trigger_mode.set(halvex::data::TriggerMode::Free); },
                    outcome::invalid_value}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VimbaUpdates, ALaterChangeOverwritesAnUnansweredOne)
{
    connect();
    setter_future first;
    setter_future second;
    {
        // Both changes are made under one lock; otherwise the link could apply 1.0 in between and
        // answer the first request with done.
        auto s = settings();
        first = set_gain(*s, 1.0);
        second = set_gain(*s, 3.0);
    }
    ASSERT_EQ(second.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(first.get(), update_status::overwritten);
    EXPECT_EQ(second.get(), update_status::done);
    EXPECT_EQ(vmbcpp_sim::feature_value("DEV_1", "Gain"), "3");
}

TEST_F(VimbaUpdates, TheInternalClockRateIsCappedByTheExposure)
{
    connect();
    setter_future caller;
    {
        // Mode, exposure and rate change under one lock. If the link saw the rate while still in
        // Software mode, it would answer done without capping it.
        auto s = settings();
        s->trigger_mode = halvex::data::TriggerMode::InternalClock;
        set_exposure_ms(*s, 100.0);
        halvex::common::clampy<double> rate;
        rate = 15.0;
        caller = s->fps.set(rate);
    }
    ASSERT_EQ(caller.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(caller.get(), update_status::overwritten);  // by the link's own capped value
    // The capped value is written in the same update, under the same lock as the answer.
    const auto s = settings();
    EXPECT_FALSE(s->fps.pending());
    // An exposure of 100 ms leaves room for at most 1000 / 100 = 10 frames a second; the expected
    // cap is 99% of that, below the 15 requested.
    EXPECT_DOUBLE_EQ(s->fps.value().value(), 9.9);
    EXPECT_DOUBLE_EQ(s->fps.value().minimum(), 2.2250738585072014e-308);
    EXPECT_EQ(vmbcpp_sim::feature_value("DEV_1", "AcquisitionFrameRate"), "9.9");
}

TEST_F(VimbaUpdates, AFrameRateInSoftwareModeIsAnsweredWithoutAWrite)
{
    connect();
    // Drops the writes made while connecting, so that the empty lists below speak for this request
    // alone.
    vmbcpp_sim::clear_feature_writes();
    setter_future future;
    {
        auto s = settings();
        halvex::common::clampy<double> rate;
        rate = 20.0;
        future = s->fps.set(rate);
    }
    EXPECT_EQ(outcome_of(future), outcome::applied);
    EXPECT_TRUE(writes_of("DEV_1", "AcquisitionFrameRate").empty());
    EXPECT_TRUE(writes_of("DEV_1", "AcquisitionMode").empty());  // not restarted
}

// The camera runs free while it is being connected, so frames may come before the link is online; the tests count
// from what came before.
TEST_F(VimbaUpdates, ASoftwareTriggerMakesAFrameAndAFailedOneIsRetried)
{
    connect();
    vmbcpp_sim::inject_fault("DEV_1/TriggerSoftware", "RunCommand", -1, 1);
    const auto before = fixture_->frames().size();
    std::uint64_t announced = 0;
    {
        auto s = settings();
        s->software_trigger_request = true;
        // Read under the same lock as the request, so the id belongs to the next frame: with
        // offset 3 and last id 2 it is 6.
        announced = s->frame_id_offset + s->last_frame_id + 1;
    }
    ASSERT_TRUE(fixture_->wait_for_frames(before + 1)) << watch_.dump();
    EXPECT_EQ(watch_.count("Trigger on device Cam failed. Retrying."), 1u);
    // The failed attempt leaves no entry, so a single "Execute" means that only the retry got
    // through.
    EXPECT_EQ(writes_of("DEV_1", "TriggerSoftware"), std::vector<std::string>{"Execute"});
    EXPECT_EQ(fixture_->frames().back().id, announced);
    EXPECT_FALSE(settings()->software_trigger_request.pending());
}

TEST_F(VimbaUpdates, AModeChangeRestartsAcquisitionAndMovesTheIdOffset)
{
    connect();
    const auto before = fixture_->frames().size();
    // Takes a frame first, so that there is an id for the restart to move into the offset.
    settings()->software_trigger_request = true;
    ASSERT_TRUE(fixture_->wait_for_frames(before + 1)) << watch_.dump();
    const auto stops = watch_.count("Cam run StopContinuousImageAcquisition");
    const std::string started = "Cam AcquisitionMode = \t\t'Continuous'";  // the state printed once started
    const auto starts = watch_.count(started);
    std::uint64_t offset = 0;
    setter_future mode;
    {
        auto s = settings();
        offset = s->frame_id_offset + s->last_frame_id;
        // The link is already in Software mode, so it is the request itself, not a different
        // value, that causes the restart.
        mode = s->trigger_mode.set(halvex::data::TriggerMode::Software);
    }
    EXPECT_EQ(outcome_of(mode), outcome::applied);
    // The answer can come before acquisition runs again, so the test waits for one more start line
    // than it counted earlier.
    ASSERT_TRUE(watch_.wait_for(started, starts + 1));
    EXPECT_GT(watch_.count("Cam run StopContinuousImageAcquisition"), stops);
    EXPECT_EQ(watch_.count("Cam new offset = " + std::to_string(offset)), 1u);
    {
        const auto s = settings();
        // The old offset and last id are added and the counter returns to 0, so ids go on rising:
        // 3 + 2 gives offset 5, and the next frame gets 6.
        EXPECT_EQ(s->frame_id_offset, offset);
        EXPECT_EQ(s->last_frame_id, 0u);
    }
    EXPECT_TRUE(vmbcpp_sim::status("DEV_1").acquiring);
    // Every preparation ordered the device to empty its frame store first.
    std::size_t flush_orders = 0;
    for (const auto& d : fixture_->deliveries()) {
        // An order is told from a real frame by all three marks together: the id, the empty map
        // and the time of -1.0.
        flush_orders += d.id == 0xFFFFFFFFu && d.map.empty() && d.time == -1.0 ? 1 : 0;
    }
    EXPECT_EQ(flush_orders, watch_.count("Start Frame Observer"));
}

TEST_F(VimbaUpdates, TheClockAdjustmentAndTheTemperatureReachTheLink)
{
    connect();
    setter_future adjusted = settings()->clock_adjustment.set(7);
    EXPECT_EQ(outcome_of(adjusted), outcome::applied);
    EXPECT_EQ(fixture_->link->applied_clock_adjustment->load(), 7);
    // Answered on a later pass than the first, whose end read the temperature.
    adjusted = settings()->clock_adjustment.set(-2);
    EXPECT_EQ(outcome_of(adjusted), outcome::applied);
    // Adjustments add up and do not replace each other: 7 + (-2) = 5.
    EXPECT_EQ(fixture_->link->applied_clock_adjustment->load(), 5);
    EXPECT_DOUBLE_EQ(settings()->temperature, 38.5);
}

}  // namespace
}  // namespace vimba_updates_test
