// Tying a camera's tick counter to host time, and its temperature, on stand-in cameras; the acquisition loop's
// timing rules at given times.
#include "baumer/clock_sync.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include <halvex/test/expect_refusal.hpp>

#include "baumer/loop_rules.hpp"
#include "baumer_test_support.hpp"

namespace {
using namespace baumer_test;
namespace sync = halvex::mods::baumer::impl::sync_helper;

struct MethodCase {
    const char* name;
    std::vector<std::string> without;
    sync::sync_method method;
};
class BaumerSyncMethod : public BaumerTest, public ::testing::WithParamInterface<MethodCase> {};

// Checks the choice alone first, then a real synchronisation on the same camera, since the two
// outcomes leave different tick values: a reset gives 0, a latch gives the running counter.
TEST_P(BaumerSyncMethod, TakesTheFirstTheCameraOffers)
{
    auto spec = camera("SN1");
    spec.without = GetParam().without;
    bgapi2_sim::build_world(world_of({spec}));
    BGAPI2::Device* device = open_only_camera();
    // A high counter makes a latched value easy to tell from the 0 of a reset.
    bgapi2_sim::set_ticks("SN1", 7'000'000'000'000);
    EXPECT_EQ(sync::determine_method_for_sync(device, "Cam"), GetParam().method);

    // Lower bound for the host time: synchronize_device must take a new time, not leave the
    // default one.
    const auto before = std::chrono::system_clock::now();
    Baumer2DeviceState::time_point host{};
    // 99 fits neither outcome, so a call that left the ticks untouched would fail in both branches
    // below.
    std::uint64_t ticks = 99;
    sync::synchronize_device(device, host, ticks, "Cam");
    EXPECT_GE(host, before);
    if (GetParam().method == sync::timestamp_reset) {
        EXPECT_EQ(ticks, 0u);
    } else {
        // Not an exact match, because the counter may have moved on between being set and being
        // latched.
        EXPECT_GE(ticks, 7'000'000'000'000u);
    }
}
// The rows take features away one after another, which shows the order of preference:
// TimestampLatch, then the GEV latch, and the reset only when both latches are gone.
INSTANTIATE_TEST_SUITE_P(
    Cameras, BaumerSyncMethod,
    ::testing::Values(MethodCase{"all_three", {}, sync::timestamp_latch},
                      MethodCase{"gev_latch", {"TimestampLatch"}, sync::gev_timestamp_latch},
                      MethodCase{"reset_only", {"TimestampLatch", "GevTimestampControlLatch"}, sync::timestamp_reset}),
    [](const auto& row) { return std::string(row.param.name); });

// Two ways to fail with the same exception but different traces: without any method both outputs
// stay as they were, while a failed read after the latch has already replaced the host time.
TEST_F(BaumerTest, SynchronisationFailsWithoutALatchOrWhenTheLatchFails)
{
    auto spec = camera("SN1");
    spec.without = {"TimestampLatch", "GevTimestampControlLatch", "GevTimestampControlReset"};
    // SN2 keeps its features, so the second half can use it with the same `host` and `ticks`
    // variables.
    bgapi2_sim::build_world(world_of({spec, camera("SN2")}, "GEV"));
    BGAPI2::Device* device = open_only_camera();
    Baumer2DeviceState::time_point host{};
    std::uint64_t ticks = 5;
    halvex::test::expect_refusal<halvex::common::exception_hardware_malfunction>(
        [&] { sync::synchronize_device(device, host, ticks, "Cam"); }, "Failed to synchronize device.");
    // The refusal comes before the host time is taken, so the default value is still there.
    EXPECT_EQ(host, Baumer2DeviceState::time_point{});
    EXPECT_EQ(count_text(log_, "Camera does not support any of the implemented sync mechanism"), 1u);

    // The latch runs, the read fails: the new host time stands beside the old tick value.
    auto* other = device->GetParent()->GetDevices()->find("SN2")->second;
    // Only SN1 was opened by the helper; SN2 has to be opened here before its features can be
    // used.
    other->OpenExclusive();
    bgapi2_sim::inject_fault("SN2/TimestampLatchValue", "GetInt");
    halvex::test::expect_refusal<halvex::common::exception_hardware_malfunction>(
        [&] { sync::synchronize_device(other, host, ticks, "Cam"); }, "Failed to synchronize device.");
    EXPECT_NE(host, Baumer2DeviceState::time_point{});
    EXPECT_EQ(ticks, 5u);
}

// The current time is passed in, so the limit is checked without waiting. The age is counted in
// whole milliseconds and must exceed 10000: 10000.999999 ms is cut to 10000 and is not due, 10001
// ms is.
TEST_F(BaumerTest, PeriodicSynchronisationOnlyPastTenSeconds)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    BGAPI2::Device* device = open_only_camera();
    const auto state = make_state(device_xml());
    auto s = state->get_mutable_accessor();
    const auto last = s->sync_host_time;
    using std::chrono::milliseconds;
    EXPECT_FALSE(sync::synchronize_when_due(device, *s, last + milliseconds(9900), "Cam"));
    EXPECT_FALSE(
        sync::synchronize_when_due(device, *s, last + milliseconds(10000) + std::chrono::nanoseconds(999999), "Cam"));
    // The refused calls must not touch the stored time; otherwise frequent checks would keep
    // pushing the next synchronisation away.
    EXPECT_EQ(s->sync_host_time, last);
    EXPECT_TRUE(sync::synchronize_when_due(device, *s, last + milliseconds(10001), "Cam"));
    EXPECT_GT(s->sync_host_time, last);
    EXPECT_EQ(count_text(log_, "sync clock (last sync was 10001ms ago)"), 1u);
}

struct TemperatureCase {
    const char* name;
    std::vector<bgapi2_sim::feature_spec> features;
    std::vector<std::string> without;
    double expected;
    const char* selector;  // the selector afterwards, "" without one
};
class BaumerTemperature : public BaumerTest, public ::testing::WithParamInterface<TemperatureCase> {};

TEST_P(BaumerTemperature, ReadsTheSensorAsADouble)
{
    auto spec = camera("SN1");
    spec.features = GetParam().features;
    spec.without = GetParam().without;
    bgapi2_sim::build_world(world_of({spec}));
    BGAPI2::Device* device = open_only_camera();
    EXPECT_DOUBLE_EQ(sync::read_temperature(device, "Cam"), GetParam().expected);
    // An empty selector in the row means the selector's value is not checked, as for the text
    // feature.
    if (*GetParam().selector != '\0') {
        EXPECT_EQ(bgapi2_sim::feature_value("SN1", "DeviceTemperatureSelector"), GetParam().selector);
    }
}
using bgapi2_sim::feature_type;
// An integer feature of 41 comes back as 41.0. A camera whose selector offers only Mainboard is
// still read, giving 41.5, and the selector stays as it was. A missing or a text temperature gives
// 0.0 instead of an exception; where only the temperature is missing, the selector has still been
// set to Sensor.
INSTANTIATE_TEST_SUITE_P(
    Cameras, BaumerTemperature,
    ::testing::Values(
        TemperatureCase{"float_of_the_sensor", {}, {}, 41.5, "Sensor"},
        TemperatureCase{"integer",
                        {{"DeviceTemperature", feature_type::integer, "41", -40, 150, {}, false, {}}},
                        {},
                        41.0,
                        "Sensor"},
        TemperatureCase{
            "selector_without_sensor",
            {{"DeviceTemperatureSelector", feature_type::enumeration, "Mainboard", 0, 0, {"Mainboard"}, true, {}}},
            {},
            41.5,
            "Mainboard"},
        TemperatureCase{"no_temperature", {}, {"DeviceTemperature"}, 0.0, "Sensor"},
        TemperatureCase{
            "text_feature", {{"DeviceTemperature", feature_type::string, "warm", 0, 0, {}, false, {}}}, {}, 0.0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Neither a failing read nor a failing selector write may leave read_temperature as an exception:
// both give 0.0.
TEST_F(BaumerTest, AFailedTemperatureReadGivesZero)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    BGAPI2::Device* device = open_only_camera();
    bgapi2_sim::inject_fault("SN1/DeviceTemperature", "GetDouble");
    EXPECT_DOUBLE_EQ(sync::read_temperature(device, "Cam"), 0.0);
    // This failure is of the foreign kind, and over both reads the "unknown reason" message is
    // logged just once.
    bgapi2_sim::inject_fault("SN1/DeviceTemperatureSelector", "SetString", bgapi2_sim::failure::foreign);
    EXPECT_DOUBLE_EQ(sync::read_temperature(device, "Cam"), 0.0);
    EXPECT_EQ(count_text(log_, "Cam cannot read current temperature (unknown reason)"), 1u);
}

// temperature_due gets the first-pass flag, the last reading and the current time. On the first
// pass it is due even with no time elapsed; later the age in whole milliseconds must exceed 1000.
TEST(BaumerLoopRules, TheTemperatureIsReadOnTheFirstPassThenPastOneSecond)
{
    namespace rules = halvex::mods::baumer::impl;
    using std::chrono::milliseconds;
    // A fixed point well away from zero; the rule reads no clock itself, so the test needs no
    // sleep.
    const auto last = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    EXPECT_TRUE(rules::temperature_due(true, last, last));
    EXPECT_FALSE(rules::temperature_due(false, last, last + milliseconds(999)));
    EXPECT_FALSE(rules::temperature_due(false, last, last + milliseconds(1000)));
    // 1000.999 ms is cut to 1000 and so is not yet past the limit, while the full 1001 ms on the
    // next line is.
    EXPECT_FALSE(rules::temperature_due(false, last, last + milliseconds(1001) - std::chrono::microseconds(1)));
    EXPECT_TRUE(rules::temperature_due(false, last, last + milliseconds(1001)));
}

// The pause is the delay less the time the pass has used, never below zero: 30 ms of 100 leave 70,
// and 150 ms of 100 leave 0, not -50.
TEST(BaumerLoopRules, APassWaitsOutTheRestOfTheDelay)
{
    namespace rules = halvex::mods::baumer::impl;
    using std::chrono::milliseconds;
    EXPECT_EQ(rules::pass_pause(milliseconds(0), 100), milliseconds(100));
    EXPECT_EQ(rules::pass_pause(milliseconds(30), 100), milliseconds(70));
    EXPECT_EQ(rules::pass_pause(milliseconds(100), 100), milliseconds(0));
    EXPECT_EQ(rules::pass_pause(milliseconds(150), 100), milliseconds(0));  // only the 1 ms sleep follows
    EXPECT_EQ(rules::pass_pause(milliseconds(0), 0), milliseconds(0));
}

}  // namespace
