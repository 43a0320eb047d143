// Clock synchronisation of the devices of a context: which secondaries are told to move their clocks, by how much.
#include <halvex/acquisition/time_synchronizer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/acquisition/device_map.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/test/recording_sink.hpp>

#include "context_support.hpp"
#include "test_device.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::device_map;
using halvex::acquisition::TimeSynchronizer;
using std::chrono::microseconds;

struct SyncCase {
    const char* name;
    bool primary_clock_sync;
    std::map<std::string, microseconds> offsets;  // secondary "S" or "T" to its frame time minus the primary's
    bool suppress;
    bool older_record_last;                                       // "S" also gets a record 10 ms older than its offset
    std::map<std::string, std::vector<std::string>> adjustments;  // per device, the values of adjust_internalClock
    std::size_t failures_logged;
};

class ClockSync : public ::testing::TestWithParam<SyncCase> {
protected:
    // The debug level keeps messages from being filtered out ahead of the sink, which could let
    // the suppressed row pass for the wrong reason.
    void SetUp() override
    {
        use_plain_scheduling();
        halvex::set_global_loglevel(halvex::common::level::debug);
    }
    // The controls are looked up by device id outside the fixture, so without this, recorded calls
    // and prepared answers could carry over into the next test.
    void TearDown() override { reset_controls(); }

    static halvex::factory::device_ptr entry(const std::string& id, bool primary, bool clock_sync)
    {
        pugi::xml_document node;
        node.load_string(test_device_element(id, primary).c_str());
        return {make_test_device(node.first_child()), true, primary, clock_sync, true};
    }
    static std::shared_ptr<const halvex::data::CamDataInfo> frame_at(TimeSynchronizer::time_point time)
    {
        auto info = std::make_shared<halvex::data::CamDataInfo>();
        info->capture_time = time;
        return info;
    }
};

TEST_P(ClockSync, AdjustsSecondariesOffByAWholeMillisecond)
{
    const auto& row = GetParam();
    // Only S is made to throw, and only in the row that expects a logged failure. T must still
    // receive its own adjustment there, so one failing device does not keep the other from being
    // corrected.
    control_for("S")->set_answer("adjust_internalClock", row.failures_logged > 0 ? answer::thrown : answer::done);
    const device_map devices(
        {entry("P", true, row.primary_clock_sync), entry("S", false, true), entry("T", false, true)});
    const TimeSynchronizer synchronizer(devices);
    // Each secondary with a timestamp needs a base as well; the test at the end of the file shows
    // that a lacking one ends in out_of_range.
    TimeSynchronizer::trigger_bases bases{{"P", 10}, {"S", 20}, {"T", 30}};

    const TimeSynchronizer::time_point primary_time{std::chrono::seconds(1000)};
    TimeSynchronizer::timestamp_map timestamps;
    // The result tells whether the device takes part. A primary entered without clock sync gives
    // false, and in that row S is left alone although it is 7 ms ahead.
    EXPECT_EQ(synchronizer.get_timestamp(frame_at(primary_time), timestamps, "P"), row.primary_clock_sync);
    for (const auto& [id, offset] : row.offsets) {
        EXPECT_TRUE(synchronizer.get_timestamp(frame_at(primary_time + offset), timestamps, id));
    }
    // With S 2 ms ahead, the extra record lies 8 ms behind the primary. Had it replaced the newer
    // time, the adjustment would be 8 and not -2.
    if (row.older_record_last) {
        EXPECT_TRUE(synchronizer.get_timestamp(
            frame_at(primary_time + row.offsets.at("S") - std::chrono::milliseconds(10)), timestamps, "S"));
        EXPECT_EQ(timestamps.at("S"), primary_time + row.offsets.at("S"));
    }

    // Created after the timestamps are gathered, so it records only what synchronize logs.
    halvex::test::scoped_recording_sink sink;
    synchronizer.synchronize(timestamps, bases, devices, row.suppress);

    for (const char* id : {"S", "T"}) {
        // A device the row does not name must have received no adjustment at all, which the empty
        // list stands for.
        const auto expected = row.adjustments.contains(id) ? row.adjustments.at(id) : std::vector<std::string>{};
        EXPECT_EQ(control_for(id)->values_of("adjust_internalClock"), expected) << id;
    }
    // The primary is the reference the others are measured against, so its own clock must not be
    // moved in any row.
    EXPECT_TRUE(control_for("P")->values_of("adjust_internalClock").empty());
    EXPECT_EQ(times_logged(sink, "Failed to re-synchronize clock."), row.failures_logged);
    if (row.suppress) {
        EXPECT_TRUE(sink.texts().empty());
    }
}

// The value sent is the offset in whole milliseconds, cut towards zero, with its sign turned.
// -1900 us is cut to -1 ms and sent as 1; 900 us is cut to 0 and nothing is sent. A call that
// throws is still recorded, so the failing row lists -4 for S as well as for T.
INSTANTIATE_TEST_SUITE_P(
    Table, ClockSync,
    ::testing::Values(
        SyncCase{"ahead_0_9_ms", true, {{"S", microseconds(900)}}, false, false, {}, 0},
        SyncCase{"ahead_1_0_ms", true, {{"S", microseconds(1000)}}, false, false, {{"S", {"-1"}}}, 0},
        SyncCase{"behind_1_0_ms", true, {{"S", microseconds(-1000)}}, false, false, {{"S", {"1"}}}, 0},
        SyncCase{"behind_1_9_ms", true, {{"S", microseconds(-1900)}}, false, false, {{"S", {"1"}}}, 0},
        SyncCase{"ahead_5_ms_and_behind_3_ms",
                 true,
                 {{"S", microseconds(5000)}, {"T", microseconds(-3000)}},
                 false,
                 false,
                 {{"S", {"-5"}}, {"T", {"3"}}},
                 0},
        SyncCase{"suppressed", true, {{"S", microseconds(5000)}}, true, false, {}, 0},
        SyncCase{
            "older_record_keeps_the_newer_time", true, {{"S", microseconds(2000)}}, false, true, {{"S", {"-2"}}}, 0},
        SyncCase{"failing_adjustment_is_logged_once",
                 true,
                 {{"S", microseconds(4000)}, {"T", microseconds(4000)}},
                 false,
                 false,
                 {{"S", {"-4"}}, {"T", {"-4"}}},
                 1},
        SyncCase{"primary_without_clock_sync", false, {{"S", microseconds(7000)}}, false, false, {}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Both synchronize calls pass true for suppress, so they show that suppression stops the
// adjustments but not the checks on the bases and the primary.
TEST_F(ClockSync, RefusesWhatItCannotCompareEvenWhenSuppressed)
{
    const device_map devices({entry("P", true, true), entry("S", false, true)});
    const TimeSynchronizer synchronizer(devices);
    TimeSynchronizer::timestamp_map timestamps;
    synchronizer.get_timestamp(frame_at(TimeSynchronizer::time_point{std::chrono::seconds(5)}), timestamps, "P");
    synchronizer.get_timestamp(frame_at(TimeSynchronizer::time_point{std::chrono::seconds(6)}), timestamps, "S");
    // S has a timestamp 1 s ahead of P but no base, and that lookup is what throws.
    TimeSynchronizer::trigger_bases without_secondary{{"P", 1}};
    EXPECT_THROW(synchronizer.synchronize(timestamps, without_secondary, devices, true), std::out_of_range);

    const device_map no_primary({entry("S", false, true)});
    // The bases are complete this time, which leaves the missing primary as the only cause for the
    // throw.
    TimeSynchronizer::trigger_bases bases{{"P", 1}, {"S", 1}};
    EXPECT_THROW(synchronizer.synchronize(timestamps, bases, no_primary, true),
                 halvex::common::exception_invalid_state);

    // A null record is an ordinary case and gives false, whereas an id the synchronizer was not
    // built with is an error.
    EXPECT_FALSE(synchronizer.get_timestamp(nullptr, timestamps, "S"));
    EXPECT_THROW(synchronizer.get_timestamp(frame_at({}), timestamps, "X"), std::out_of_range);
}
}  // namespace
