// The session replay context: frames in recorded order, names and numbers, the recorded rate and mode, the
// measurement queue, and what a replay refuses.
#include <halvex/acquisition/session_acquisition_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/profile_data.hpp>

#include "measurement_numbering.hpp"
#include "replay_support.hpp"

namespace replay_test {
namespace {

using halvex::acquisition::SessionAcquisitionContextTestAccess;
using update_status = halvex::common::relayed_types::update_status;

// Seven captures from three stored frames, so the replay has to start again from the first frame
// twice.
TEST_F(ReplayTest, ReplaysStoredFramesInOrderAsDistinctObjects)
{
    const auto context = replay_of(recording_);
    std::vector<std::shared_ptr<Measurement>> taken;
    for (int i = 0; i < 7; ++i) {
        taken.push_back(context->capture(false).get());
    }
    std::vector<int> pixels;
    // The measurements stay alive in taken, so no address can be used again and equal pointers
    // would really mean one object handed out twice. A frame replayed in a later round must be a
    // new object.
    std::set<const Measurement*> objects;
    for (const auto& measurement : taken) {
        pixels.push_back(first_pixel(*measurement));
        objects.insert(measurement.get());
    }
    // Slot 3 was dropped: 300 never comes.
    EXPECT_EQ(pixels, (std::vector<int>{100, 200, 400, 100, 200, 400, 100}));
    EXPECT_EQ(objects.size(), taken.size());
    const SessionFile recorded(recording_, SessionFile::IOmode::read);
    // The dropped slot still counts here: the file reports four frames although three can be
    // replayed.
    EXPECT_EQ(recorded.frames(SessionFile::ReadType::all_frames), 4U);
}

TEST_F(ReplayTest, SkipsAFrameThatCannotBeRead)
{
    // The damage is done before the context opens the file. With frame 2 unreadable and slot 3
    // dropped, 100 and 400 remain, and the skipping must hold in the second round too.
    damage_frame(recording_, 2);
    // The sink is set up before the context so that messages logged while the session is being
    // opened are caught as well.
    halvex::test::scoped_recording_sink sink;
    const auto context = replay_of(recording_);
    EXPECT_EQ(captured_pixels(*context, 4), (std::vector<int>{100, 400, 100, 400}));
    const auto texts = sink.texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        // rfind with position 0 tests whether the text starts with these words; what follows them
        // is left open.
        return text.rfind("Session replay: a stored frame could not be read; skipped", 0) == 0;
    }));
}

TEST_F(ReplayTest, RefusesASessionWithoutStoredFrames)
{
    const auto empty = dir_.path() / "empty.qv3s";
    write_session(empty, {}, recorded_header);
    // When a constructor throws, the destructor of that object does not run, so a thread it had
    // already started would have to be ended on the way out. The equal count afterwards shows that
    // none is left.
    const auto threads = acquisition_test::thread_count();
    EXPECT_THROW(replay_of(empty), halvex::common::exception_invalid_argument);
    EXPECT_THROW(SessionAcquisitionContext(nullptr), halvex::common::exception_invalid_argument);
    EXPECT_EQ(acquisition_test::thread_count(), threads);
}

// The scheduler is read once per process: ctest runs each test in a process of its own.
TEST_F(ReplayTest, UnknownSchedulerFailsConstructionWithoutAThreadLeft)
{
    // The name must be forced before the first reading of the setting, which would otherwise fix
    // another value for the whole process.
    halvex::common::settings_file::instance("").force_property("other_thread_scheduler", "SCHED_NONESUCH");
    std::thread([] {}).join();  // a sanitizer's helper thread, started before the count
    const auto threads = acquisition_test::thread_count();
    EXPECT_THROW(replay_of(recording_), halvex::common::exception_invalid_argument);
    EXPECT_EQ(acquisition_test::thread_count(), threads);
}

// One recorded header with the rate and mode the replay must report for it.
struct HeaderCase {
    const char* name;
    SessionFileHeader header;
    double fps;
    const char* mode;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one of ReplayTest.
class ReplayHeader : public ReplayTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ReplayHeader, GivesRateModeAndCapabilities)
{
    const auto path = dir_.path() / "header.qv3s";
    write_session(path, {1}, GetParam().header);
    const auto context = replay_of(path);
    EXPECT_EQ(context->get_fps(), GetParam().fps);
    EXPECT_EQ(halvex::data::OperatingMode::dict2.at(context->get_operation_mode()), GetParam().mode);
    const auto listed = acquisition_test::make_calibration(acquisition_test::demo_calibration_text())
                            ->get_capabilities();
    // The mode is looked up with count() first, since at() would throw for a mode the calibration
    // does not list. Such a mode is expected to have an empty set.
    const auto expected = listed.count(GetParam().mode) ? listed.at(GetParam().mode)
                                                        : SessionAcquisitionContext::capability_set{};
    EXPECT_EQ(context->get_capabilities(), expected);
    EXPECT_EQ(context->get_capabilities(GetParam().mode), expected);
    // An unknown mode name is answered with an empty set and not with an exception.
    EXPECT_TRUE(context->get_capabilities("NoSuchMode").empty());
}

// The second row records no rate, and the replay then falls back to one frame per second.
INSTANTIATE_TEST_SUITE_P(Recorded, ReplayHeader,
                         ::testing::Values(HeaderCase{"internal_10_fps", recorded_header, 10.0, "Internal"},
                                           HeaderCase{
                                               "software_without_rate",
                                               SessionFileHeader{halvex::data::OperatingMode::Software, std::nullopt},
                                               1.0, "Software"}),
                         [](const auto& row) { return std::string(row.param.name); });

// One numbering scenario: single captures are taken first and the continuous frames after them,
// and expected lists the names in that order. Without info the session keeps its default name
// "Auto".
struct NamingCase {
    const char* name;
    std::optional<SessionAcquisitionContext::session_info_t> info;
    int single_captures;
    int continuous_frames;
    std::vector<std::string> expected;
};

// Uses the same mix of fixture and parameter interface as ReplayHeader.
class ReplayNames : public ReplayTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(ReplayNames, FollowTheSessionInfo)
{
    const auto context = replay_of(recording_);
    // The high rate merely keeps the continuous rows short; the names do not depend on it.
    context->set_fps(1000.0);
    if (GetParam().info) {
        context->set_session_info(*GetParam().info);
    }
    std::vector<std::shared_ptr<Measurement>> named;
    for (int i = 0; i < GetParam().single_captures; ++i) {
        named.push_back(context->capture(false).get());
    }
    if (GetParam().continuous_frames > 0) {
        context->continuous(true);
        for (int i = 0; i < GetParam().continuous_frames; ++i) {
            // The single captures above were asked not to enter the queue, so what is read here
            // comes from the continuous run alone.
            named.push_back(next_queued(*context));
        }
        EXPECT_EQ(context->continuous(false).get(), update_status::done);
    }
    std::vector<std::string> names;
    for (const auto& measurement : named) {
        ASSERT_NE(measurement, nullptr);
        names.push_back(measurement->getName());
        const std::string session = GetParam().info ? GetParam().info->name : "Auto";
        EXPECT_EQ(measurement->get_sessionName(), session);
        // The name must follow from the measurement's own session name and numbers, so that the
        // three can never disagree.
        EXPECT_EQ(
            halvex::acquisition::measurement_name(session, measurement->get_videoNo(), measurement->get_sequenceNo()),
            measurement->getName());
    }
    EXPECT_EQ(names, GetParam().expected);
    // Checked for single captures only: a continuous run may have numbered more frames than were
    // read from the queue, and the session info would then be ahead of the last name.
    if (GetParam().continuous_frames == 0) {
        const auto info = context->get_session_info();
        EXPECT_EQ(named.back()->get_videoNo(), info.video_no);
        EXPECT_EQ(named.back()->get_sequenceNo(), info.sequence_no);
    }
}

using Info = SessionAcquisitionContext::session_info_t;
// A single capture takes the next video number and sequence 0, so {5, 0} gives 006_0000, and a run
// after it goes on with 0001 in the same video. Starting from 2147483614, the run opens video 6 at
// sequence 0 instead of counting on. The paddings of three and four digits are least widths: 999 +
// 1 is written as 1000, and 12344 + 1 as 12345.
INSTANTIATE_TEST_SUITE_P(
    Numbering, ReplayNames,
    ::testing::Values(NamingCase{"default", std::nullopt, 2, 0, {"Auto_001_0000", "Auto_002_0000"}},
                      NamingCase{"single_then_continuous",
                                 Info{"run", 5, 0},
                                 1,
                                 3,
                                 {"run_006_0000", "run_006_0001", "run_006_0002", "run_006_0003"}},
                      NamingCase{
                          "sequence_overflow", Info{"run", 5, 2147483614}, 0, 2, {"run_006_0000", "run_006_0001"}},
                      NamingCase{"wide_numbers", Info{"w", 999, 12345}, 1, 0, {"w_1000_0000"}},
                      NamingCase{"wide_sequence", Info{"w", 7, 12344}, 0, 1, {"w_007_12345"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ReplayTest, QueueKeepsTheOldestAndCountsWhatSingleCapturesDeliver)
{
    const auto context = replay_of(recording_);
    EXPECT_EQ(context->get_measurement_queue_size(), 100U);
    // A wait of 0 ms on an empty queue returns at once with no value.
    EXPECT_EQ(context->get_next_measurement(0ms), std::nullopt);

    // The argument false keeps the measurement out of the queue; it reaches the caller through the
    // future alone.
    context->capture(false).get();
    EXPECT_FALSE(context->has_next_measurement());
    std::vector<std::shared_ptr<Measurement>> queued;
    for (int i = 0; i < 5; ++i) {
        queued.push_back(context->capture(true).get());
    }
    EXPECT_EQ(context->get_measurement_queue_used(), 5U);
    // Shrinking the queue from five entries to two drops the three newest. The reads further down
    // get queued[0] and queued[1], the same objects the captures returned.
    context->set_measurement_queue_size(2);
    EXPECT_EQ(context->get_measurement_queue_used(), 2U);

    // Into a full queue a single capture still returns its measurement and counts as delivered.
    const auto unqueued = context->capture(true).get();
    ASSERT_NE(unqueued, nullptr);
    EXPECT_EQ(context->get_measurement_queue_used(), 2U);
    EXPECT_EQ(SessionAcquisitionContextTestAccess::statistics(*context).delivery_ratio(), 1.0);

    EXPECT_EQ(context->get_next_measurement(0ms), queued[0]);
    EXPECT_EQ(context->get_next_measurement(0ms), queued[1]);
    EXPECT_EQ(context->get_next_measurement(0ms), std::nullopt);

    context->capture(true).get();
    // Flushing takes the entries away but leaves the limit at 2.
    context->flush_measurements();
    EXPECT_FALSE(context->has_next_measurement());
    EXPECT_EQ(context->get_measurement_queue_size(), 2U);
    // A size of 0 turns queueing off, and a capture that asks for the queue still completes.
    context->set_measurement_queue_size(0);
    context->capture(true).get();
    EXPECT_EQ(context->get_measurement_queue_used(), 0U);
}

TEST_F(ReplayTest, ContinuousFramesIntoAFullQueueAreDroppedAndCounted)
{
    const auto context = replay_of(recording_);
    context->set_fps(1000.0);
    // The limit is set before the run starts, so the first two frames are sure to be the ones that
    // stay.
    context->set_measurement_queue_size(2);
    context->continuous(true);
    // Frames go on being numbered after the queue is full; the queue keeps the first two.
    EXPECT_TRUE(acquisition_test::eventually([&] { return context->get_session_info().sequence_no >= 6; }));
    // The run is stopped before the queue is read. Otherwise each place freed by a read could be
    // taken by a later frame, and the queue would not be empty at the end.
    EXPECT_EQ(context->continuous(false).get(), update_status::done);
    // A continuous frame that finds no room counts as lost, whereas a single capture still hands
    // its measurement to the caller and counts as delivered.
    EXPECT_LT(SessionAcquisitionContextTestAccess::statistics(*context).delivery_ratio(), 1.0);
    EXPECT_EQ(next_queued(*context)->get_sequenceNo(), 1U);
    EXPECT_EQ(next_queued(*context)->get_sequenceNo(), 2U);
    EXPECT_FALSE(context->has_next_measurement());
}

// One rate with the period it must give, for example 10 fps and 100 ms; intervals says how many
// gaps in a row are measured.
struct PacingCase {
    const char* name;
    std::optional<double> fps;  // empty: the recorded 10 fps
    int intervals;
    std::chrono::milliseconds period;
};

// Built on PacedReplayTest, whose clock moves when the test advances it, so the periods can be
// compared exactly.
class ReplayPacing : public PacedReplayTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(ReplayPacing, SpacesContinuousFramesByTheFramePeriod)
{
    const auto context = replay_of(recording_);
    if (GetParam().fps) {
        context->set_fps(*GetParam().fps);
    }
    context->continuous(true);
    // The first frame comes without a pacing wait. It is taken out here so that each measurement
    // below covers one full period.
    next_queued(*context);
    for (int i = 0; i < GetParam().intervals; ++i) {
        EXPECT_EQ(paced_until_queued(*context), GetParam().period) << "interval " << i;
        next_queued(*context);
    }
    EXPECT_EQ(context->continuous(false).get(), update_status::done);
}

// A rate of 0 or below paces at one frame per second.
INSTANTIATE_TEST_SUITE_P(Rates, ReplayPacing,
                         ::testing::Values(PacingCase{"recorded_10_fps", std::nullopt, 5, 100ms},
                                           PacingCase{"zero", 0.0, 1, 1000ms}, PacingCase{"negative", -5.0, 1, 1000ms}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PacedReplayTest, NewFrameRateEndsAPacingWaitWithinOneStep)
{
    const auto context = replay_of(recording_);
    context->set_fps(0.001);  // a period of 1000 s
    context->continuous(true);
    next_queued(*context);
    // The rate may change only once the run is known to be waiting. Changed earlier, it could
    // simply set the first wait, and the test would not show that a wait in progress is cut short.
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    context->set_fps(100.0);
    // At 100 fps the period is 10 ms, so 50 ms is ample for the new rate. A wait still bound to
    // the old rate would need 1000 s and no frame would come.
    clock_->advance(50ms);  // one pacing step
    next_queued(*context);
    EXPECT_EQ(context->continuous(false).get(), update_status::done);
}

TEST_F(ReplayTest, ContinuousSwitchesOnlyOnChange)
{
    const auto context = replay_of(recording_);
    const auto idle_stop = context->continuous(false);
    // Readiness is checked before get(), because get() would block until the answer came and so
    // hide a late one.
    ASSERT_TRUE(acquisition_test::ready(idle_stop));
    EXPECT_EQ(idle_stop.get(), update_status::done);
    EXPECT_EQ(context->abort().get(), update_status::done);

    context->set_fps(1000.0);
    EXPECT_EQ(context->continuous(true).get(), update_status::done);
    // A start during a run is answered at once and begins no second run, so the single abort()
    // below is enough to end it.
    const auto second = context->continuous(true);
    ASSERT_TRUE(acquisition_test::ready(second));
    EXPECT_EQ(second.get(), update_status::done);
    EXPECT_EQ(context->abort().get(), update_status::done);

    // A restart right after a stop numbers on from where the stopped run ended, with no second run beside it.
    context->continuous(true);
    next_queued(*context);
    EXPECT_EQ(context->continuous(false).get(), update_status::done);
    // Clears out frames of the stopped run, so that the next one read is the first of the new run.
    context->flush_measurements();
    // Read after the stop has completed, when nothing counts frames any more. A second run left
    // beside the new one would also draw numbers and break the step of exactly one.
    const auto stopped_at = context->get_session_info().sequence_no;
    context->continuous(true);
    EXPECT_EQ(next_queued(*context)->get_sequenceNo(), stopped_at + 1);
    EXPECT_EQ(context->continuous(false).get(), update_status::done);
}

TEST_F(ReplayTest, StoresDeviceSettingsWithoutDevices)
{
    const auto context = replay_of(recording_);
    // Before a pixel format is set, the list holds one empty string and not nothing at all.
    EXPECT_EQ(context->get_available_pixel_formats("any"), (std::vector<std::string>{""}));
    // The setters name "cam" and "other" while the getters below ask for "x" and "elsewhere". The
    // same values come back, so one value is kept for all devices and the name plays no part.
    const std::vector<SessionAcquisitionContext::status_future> answers{
        context->set_pixel_format("cam", "Mono12"),
        context->set_gain("cam", 2.5),
        context->set_integration_time_multiplier("other", 3.0),
        context->set_integration_time(7.5),
        context->set_average(4),
        context->set_auto_exp(true),
        context->set_binning(true),
        context->set_running(true),
        context->set_auto_exp_comp(0.5),
        context->set_auto_exp_comp_2(0.25),
        context->set_operation_mode(halvex::data::OperatingMode::External),
        context->set_trigger_mode("cam", halvex::data::TriggerMode::External),
        context->auto_exp_start(),
        context->auto_exp_cancel()};
    for (const auto& answer : answers) {
        // With no device to wait for, each answer has to be complete as soon as the call returns.
        ASSERT_TRUE(acquisition_test::ready(answer));
        EXPECT_EQ(answer.get(), update_status::done);
    }
    EXPECT_EQ(context->get_available_pixel_formats("elsewhere"), (std::vector<std::string>{"Mono12"}));
    EXPECT_EQ(context->get_pixel_format("x"), "Mono12");
    EXPECT_EQ(context->get_gain("x"), 2.5);
    EXPECT_EQ(context->get_integration_time_multiplier("x"), 3.0);
    EXPECT_EQ(context->get_integration_time(), 7.5);
    EXPECT_EQ(context->get_average(), 4U);
    EXPECT_TRUE(context->get_auto_exp());
    EXPECT_TRUE(context->get_binning());
    EXPECT_TRUE(context->get_running());
    EXPECT_EQ(context->get_auto_exp_comp(), 0.5);
    EXPECT_EQ(context->get_auto_exp_comp_2(), 0.25);
    EXPECT_EQ(context->get_operation_mode(), halvex::data::OperatingMode::External);

    // A replay reports itself ready and each asked device online although it has none; a
    // temperature of -1 stands in for a reading. Injecting frames is refused with and without a
    // file.
    EXPECT_EQ(context->get_hardware_state(), SessionAcquisitionContext::hardware_ready);
    EXPECT_EQ(context->get_device_cnt(), 0U);
    EXPECT_EQ(context->get_device(0), nullptr);
    EXPECT_EQ(context->get_temperature("cam"), -1.0);
    EXPECT_TRUE(context->get_isOnline("cam"));
    EXPECT_THROW(context->inject(1, {}), halvex::common::exception_not_implemented);
    EXPECT_THROW(context->inject(0, {{"raw", dir_.path() / "frame.png"}}), halvex::common::exception_not_implemented);
}

/// The profiling record under "profiling", or null.
const halvex::data::ProfileData* profile_of(const Measurement& measurement)
{
    const auto& items = measurement.getData();
    const auto found = items.find(halvex::common::literals::profiling_data_key);
    // Both an absent key and an empty list mean that there is no record, and front() must not be
    // called on the latter.
    if (found == items.end() || found->second.empty()) {
        return nullptr;
    }
    // The pointer belongs to the measurement and is valid no longer than that is alive, so a
    // caller that reads the record has to hold on to the measurement.
    return dynamic_cast<const halvex::data::ProfileData*>(found->second.front().get());
}

bool has_step(const halvex::data::ProfileData& profile, const std::string& step)
{
    // Compares the names of the steps alone; the time stored with each is ignored.
    for (const auto& entry : profile.steps()) {
        if (entry.first == step) {
            return true;
        }
    }
    return false;
}

// The setting is read once per process: ctest runs each test in a process of its own.
TEST_F(ReplayTest, ProfilingOffLeavesSingleCapturesAloneButMarksContinuousFrames)
{
    const auto context = replay_of(recording_);
    // The measurement need not be kept here, as the result is merely compared with null.
    EXPECT_EQ(profile_of(*context->capture(false).get()), nullptr);
    context->set_fps(1000.0);
    context->continuous(true);
    const auto frame = next_queued(*context);
    EXPECT_EQ(context->continuous(false).get(), update_status::done);
    const auto* profile = profile_of(*frame);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->get_name(), "sensorReadoutTime");
    // A continuous frame carries its sequence number as the record's id, while a single capture
    // carries its video number, as the next test shows.
    EXPECT_EQ(profile->get_id(), frame->get_sequenceNo());
    EXPECT_TRUE(has_step(*profile, "capture"));
}

TEST_F(ReplayTest, ProfilingOnMarksSingleCaptures)
{
    // Forced before the context is created, because the first reading decides for the rest of the
    // process.
    halvex::common::settings_file::instance("").force_property("enable_measurement_profiling", "true");
    const auto context = replay_of(recording_);
    // The capture takes the video number after 41 and restarts the sequence, so the id of its
    // record is 42 and the 3 leaves no trace.
    context->set_session_info({"p", 41, 3});
    const auto measurement = context->capture(false).get();
    const auto* profile = profile_of(*measurement);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->get_name(), "sensorReadoutTime");
    EXPECT_EQ(profile->get_id(), 42U);
    EXPECT_TRUE(has_step(*profile, "capture"));
}

}  // namespace
}  // namespace replay_test
