// Frames of the simulated camera: ids, images, info records, triggers in every state, the internal clock and the
// clock adjustment. Tests that check times run the camera on a manual clock.
#include <halvex/mods/simcam/simcam.hpp>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/clock.hpp>
#include <halvex/common/manual_clock.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "simcam_support.hpp"

namespace {
using namespace simcam_test;
using halvex::common::level;
using halvex::data::GenericData;

// The frame as an 8-bit image of `size` x `size` drawn independently, with `time_ms` on the last line.
cv::Mat drawn(int size, std::uint64_t id, double integration_ms, long long time_ms)
{
    char inttime[64];
    std::snprintf(inttime, sizeof inttime, "%f", integration_ms);
    const std::string lines[] = {"SimCam Raw IMAGE",
                                 "source = cam0",
                                 "channel name = raw",
                                 "frame-no = " + std::to_string(id),
                                 std::string("inttime = ") + inttime,
                                 "time = " + std::to_string(time_ms)};
    cv::Mat image(size, size, CV_8UC1, cv::Scalar(0));
    for (int k = 0; k < 6; ++k) {
        cv::putText(image, lines[k], cv::Point(10, 80 * (k + 1)), cv::FONT_HERSHEY_SIMPLEX, 2.0, cv::Scalar(255), 2,
                    cv::LINE_AA);
    }
    cv::Mat wide;
    image.convertTo(wide, CV_16U, 16.0);
    return wide;
}

cv::Mat image_of(const halvex::mods::frame_data_map& frame)
{
    const auto item = std::dynamic_pointer_cast<GenericData<unsigned short>>(frame.at("raw"));
    if (!item) {
        return {};
    }
    const auto size = item->size();
    cv::Mat view(static_cast<int>(size[1]), static_cast<int>(size[0]), CV_16UC1,
                 const_cast<void*>(item->get_const_anonymous()));
    return view.clone();
}

TEST(SimCamFrames, SoftwareTriggerDeliversTheLabelledImage)
{
    const manual_time time;
    auto camera = make_camera(simcam_xml(property("res_x", "512") + property("init_running", "true"),
                                         property("integrationTime_max", "5"),
                                         "gain=\"3\" integrationTimeFact=\"0.5\""));
    ASSERT_NE(camera, nullptr);
    callback_log calls;
    camera->registerDataCallback(calls.callback());
    const auto clock_base = camera->lock_settings()->clock_base;
    camera->set_IntegrationTime(20.0);
    ASSERT_TRUE(bring_online(time, *camera));

    EXPECT_EQ(camera->trigger(), 2u);
    auto frame = camera->getData(2, 20'000);
    ASSERT_EQ(frame.size(), 2u);
    const auto info = info_of(frame, "raw");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->integration_time_ms, 5.0);
    EXPECT_EQ(camera->get_IntegrationTime(), 20.0);
    EXPECT_EQ(info->gain, 3.0);  // the node's gain, in force
    EXPECT_EQ(info->bit_depth, 12);
    EXPECT_EQ(info->temperature, 1.0);
    EXPECT_EQ(info->width, 512u);
    EXPECT_EQ(info->height, 512u);
    EXPECT_EQ(info->sensor_type, "SimCam");
    EXPECT_EQ(info->driver_name, "SimCam");
    EXPECT_EQ(info->user_field, "simcam image");
    EXPECT_EQ(info->averaged_frames, 1);
    EXPECT_EQ(info->frame_id, 0u);
    EXPECT_EQ(info->pixel_format, "");
    EXPECT_FALSE(info->binning);
    ASSERT_TRUE(calls.wait_for_count(1));
    EXPECT_EQ(calls.ids().front(), 2u);
    EXPECT_EQ(calls.values().front(), 5.0);

    const cv::Mat image = image_of(frame);
    ASSERT_EQ(image.rows, 512);
    ASSERT_EQ(image.cols, 512);
    // A plain loop: forEach runs its body on several threads, which would race on the flag.
    bool twelve_bit = true;
    for (auto value = image.begin<unsigned short>(); value != image.end<unsigned short>(); ++value) {
        twelve_bit = twelve_bit && *value % 16 == 0 && *value <= 4080;
    }
    EXPECT_TRUE(twelve_bit);
    double brightest = 0.0;
    cv::minMaxLoc(image, nullptr, &brightest);
    EXPECT_EQ(brightest, 4080.0);

    // Captured when the camera came online, a second of the clock after it was built; the last line shows that.
    EXPECT_EQ(info->capture_time, clock_base + std::chrono::seconds(1));
    EXPECT_EQ(cv::countNonZero(image != drawn(512, 2, 5.0, 1000)), 0) << "the frame differs from its lines drawn";

    // A gain set later is stamped into the frames taken after it was applied.
    EXPECT_EQ(answer(camera->set_Gain(2.5)), status::done);
    const auto later = info_of(camera->getData(camera->trigger(), 20'000), "raw");
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->gain, 2.5);
}

/// An advancing clock on which the camera's start-up second passes before the building thread reads the time a
/// second time: the order a start-up task may take on a loaded machine.
class startup_first_clock final : public halvex::common::Clock {
public:
    time_point now() const override
    {
        {
            std::unique_lock lock(mutex_);
            if (std::this_thread::get_id() == builder_ && readings_++ > 0) {
                slept_.wait_for(lock, patience, [&] { return started_up_; });
            }
        }
        return inner_.now();
    }
    bool sleep_for(duration length, std::stop_token stop) override
    {
        const bool whole = inner_.sleep_for(length, std::move(stop));
        {
            std::scoped_lock lock(mutex_);
            started_up_ = true;
        }
        slept_.notify_all();
        return whole;
    }

private:
    mutable halvex::common::ManualClock inner_{halvex::common::ManualClock::sleeping::advances};
    const std::thread::id builder_ = std::this_thread::get_id();
    mutable std::mutex mutex_;  // guards readings_ and started_up_
    mutable std::condition_variable slept_;
    mutable int readings_ = 0;
    bool started_up_ = false;
};

TEST(SimCamFrames, CaptureTimeIsTheClockTimeWhenStartUpMovedTheClockFirst)
{
    const auto clock = std::make_shared<startup_first_clock>();
    const halvex::common::scoped_clock in_place{clock};
    auto camera = make_camera(small_simcam_xml(property("init_running", "true")));
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(wait_online(*camera));
    const auto frame = camera->getData(camera->trigger(), 20'000);
    const auto info = info_of(frame, "raw");
    ASSERT_NE(info, nullptr);
    // Only the start-up slept on the clock, so the time stands still from it on.
    EXPECT_EQ(info->capture_time, clock->now());
    EXPECT_EQ(info->capture_time, camera->lock_settings()->clock_base + std::chrono::seconds(1));
}

TEST(SimCamFrames, InternalClockTakesNoTrigger)
{
    auto camera = make_camera(small_simcam_xml());
    ASSERT_NE(camera, nullptr);
    const auto mode = camera->set_TriggerMode(halvex::data::TriggerMode::InternalClock);
    ASSERT_TRUE(wait_online(*camera));
    EXPECT_EQ(answer(mode), status::done);
    EXPECT_EQ(camera->trigger(), 0u);
    EXPECT_EQ(camera->get_NextTriggerID(), 2u);
    EXPECT_FALSE(camera->lock_settings()->trigger_request.pending());
}

TEST(SimCamFrames, TriggerTimesOutWhileStoppedAndIsServedOnceRunning)
{
    halvex::test::scoped_recording_sink sink;
    auto camera = make_camera(small_simcam_xml());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(wait_online(*camera));
    EXPECT_EQ(camera->trigger(), 2u);
    EXPECT_EQ(count_records(sink, level::error, "Sim trigger timed out."), 1u);
    EXPECT_TRUE(camera->getData(2, 0).empty());

    EXPECT_EQ(answer(camera->set_Run(true)), status::done);
    EXPECT_FALSE(camera->getData(2, 20'000).empty());
}

TEST(SimCamFrames, TwoWaitingTriggersShareOneFrame)
{
    halvex::test::scoped_recording_sink sink;
    auto camera = make_camera(small_simcam_xml());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(wait_online(*camera));
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    {
        // The camera is stopped, so both requests wait: the second replaces the first.
        std::jthread one([&] { first = camera->trigger(); });
        ASSERT_TRUE(wait_for([&] { return camera->lock_settings()->trigger_request.pending(); }));
        std::jthread two([&] { second = camera->trigger(); });
    }
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(count_records(sink, level::warning, "Sim trigger skipped."), 1u);

    callback_log calls;
    camera->registerDataCallback(calls.callback());
    EXPECT_EQ(answer(camera->set_Run(true)), status::done);
    ASSERT_TRUE(calls.wait_for_count(1));
    EXPECT_FALSE(camera->getData(2, 0).empty());
    EXPECT_EQ(answer(camera->set_Run(false)), status::done);  // a pass later: any second frame would exist by now
    EXPECT_EQ(calls.ids(), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(camera->get_NextTriggerID(), 3u);
}

/// Two setters answered: the worker has made its decision on the clock's time since the first of them.
void settle(SimCam& camera)
{
    EXPECT_EQ(answer(camera.set_Gain(2.0)), status::done);
    EXPECT_EQ(answer(camera.set_Gain(3.0)), status::done);
}

/// A running camera on its own clock at `fps` frames per second, on a manual clock.
struct clocked_camera {
    explicit clocked_camera(const std::string& fps)
        : camera(make_camera(small_simcam_xml(property("init_fps", fps) + property("init_running", "true"))))
    {
        if (camera) {
            clock_base = camera->lock_settings()->clock_base;
            camera->registerDataCallback(calls.callback());
            camera->set_TriggerMode(halvex::data::TriggerMode::InternalClock);
        }
    }
    /// Online, with the frame its first pass makes: the camera comes online a whole second late.
    bool start() { return camera && bring_online(time, *camera) && calls.wait_for_count(1); }
    time_point online() const { return clock_base + std::chrono::seconds(1); }
    /// Moves the clock and waits until the worker has decided on the new time.
    void advance(int milliseconds)
    {
        time.clock->advance(std::chrono::milliseconds(milliseconds));
        settle(*camera);
    }
    /// Appends the capture times of the frames announced since the last call, taking them out of the buffer.
    void take_new(std::vector<time_point>& captured)
    {
        const auto ids = calls.ids();
        for (std::size_t k = captured.size(); k < ids.size(); ++k) {
            const auto info = info_of(camera->getData(ids[k], 0), "raw");
            captured.push_back(info ? info->capture_time : time_point{});
        }
    }

    const manual_time time;  // in place before the camera reads it
    callback_log calls;      // outlives the camera, whose worker calls it
    std::shared_ptr<SimCam> camera;
    time_point clock_base{};
};

// The clock moves in steps; after each, the worker has decided. The first pass online finds the camera a whole second
// late and makes a frame at once; then frames are due every 100 ms, each captured at its own time however late the
// pass; a schedule that fell more frames behind than the buffer holds starts again from now.
TEST(SimCamFrames, InternalClockFramesFollowTheirSchedule)
{
    struct step {
        int advance_ms;
        std::vector<int> frames_at_ms;  // since coming online
    };
    const step steps[] = {{99, {}},    {1, {100}}, {150, {200}}, {50, {300}}, {250, {400, 500}},
                          {99, {600}}, {1, {}},    {1200, {}},   {99, {}},    {1, {1950}}};
    halvex::test::scoped_recording_sink sink;
    clocked_camera clocked("10");
    ASSERT_TRUE(clocked.start());
    std::vector<time_point> expected{clocked.online()};
    std::vector<time_point> captured;
    int since_online_ms = 0;
    for (const auto& [advance_ms, frames_at_ms] : steps) {
        clocked.advance(advance_ms);
        since_online_ms += advance_ms;
        for (const int at_ms : frames_at_ms) {
            expected.push_back(clocked.online() + std::chrono::milliseconds(at_ms));
        }
        clocked.take_new(captured);
        EXPECT_EQ(captured.size(), expected.size()) << "after the clock reached " << since_online_ms << " ms";
    }
    EXPECT_EQ(captured, expected);
    EXPECT_EQ(count_records(sink, level::warning,
                            "[cam0] fell 12 frames behind its clock; it goes on from now without them."),
              1u);
    clocked.camera->unregisterDataCallback();
    clocked.camera->unregisterDataCallback();
}

// Passes come about every 20 ms; at 60 frames per second a second of the clock still brings 60 frames after the one
// made when the camera came online, a period apart.
TEST(SimCamFrames, InternalClockKeepsARateAboveThePassRate)
{
    clocked_camera clocked("60");
    ASSERT_TRUE(clocked.start());
    std::vector<time_point> captured;  // taken out as they come: the buffer holds only 10 frames
    for (int pass = 0; pass < 50; ++pass) {
        clocked.advance(20);
        clocked.take_new(captured);
    }
    ASSERT_EQ(captured.size(), 61u);
    for (std::size_t k = 0; k < captured.size(); ++k) {
        // Capture times are whole milliseconds of the frame's moment.
        EXPECT_EQ(captured[k], clocked.online() + std::chrono::milliseconds(k * 1000 / 60)) << "frame " << k;
    }
}

TEST(SimCamFrames, TheSmallestFrameRateMakesNoFrame)
{
    // A period of 1e303 ms: never due, and never converted into an integer that cannot hold it.
    auto camera = make_camera(small_simcam_xml(property("init_fps", "1e-300")));
    ASSERT_NE(camera, nullptr);
    camera->set_TriggerMode(halvex::data::TriggerMode::InternalClock);
    ASSERT_TRUE(wait_online(*camera));
    EXPECT_EQ(answer(camera->set_Run(true)), status::done);
    EXPECT_EQ(answer(camera->set_Gain(2.0)), status::done);  // at least one running pass later
    EXPECT_EQ(answer(camera->set_Gain(3.0)), status::done);
    EXPECT_EQ(camera->get_NextTriggerID(), 2u);
}

struct Adjustment {
    const char* name;
    int milliseconds;
};
class SimCamClock : public ::testing::TestWithParam<Adjustment> {};

TEST_P(SimCamClock, AdjustmentShiftsTheCaptureTimes)
{
    const manual_time time;
    auto camera = make_camera(small_simcam_xml(property("init_running", "true")));
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(bring_online(time, *camera));
    const auto before = info_of(camera->getData(camera->trigger(), 20'000), "raw");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(answer(camera->adjust_internalClock(GetParam().milliseconds)), status::done);
    time.clock->advance(std::chrono::milliseconds(30));
    const auto after = info_of(camera->getData(camera->trigger(), 20'000), "raw");
    ASSERT_NE(after, nullptr);
    // Apart by the time that passed between them plus the adjustment.
    EXPECT_EQ(after->capture_time - before->capture_time, std::chrono::milliseconds(30 + GetParam().milliseconds));
}
INSTANTIATE_TEST_SUITE_P(Shifts, SimCamClock, ::testing::Values(Adjustment{"forward", 1000}, Adjustment{"back", -500}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SimCamFrames, ClosestFrameOnAnEmptyBufferIsNone)
{
    auto camera = make_camera(small_simcam_xml(property("init_fps", "20")));
    ASSERT_NE(camera, nullptr);
    const auto deadline = system_now() + std::chrono::milliseconds(50);
    const auto [id, deviation] = camera->findClosestTriggerToTimestamp(system_now(), deadline);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(deviation, 0);
    EXPECT_GE(system_now(), deadline);
}

TEST(SimCamFrames, ClosestFrameIsFoundByCaptureTimeAndOldFramesDropped)
{
    // One frame per second: the tolerance of the search is a whole second.
    const manual_time time;
    auto camera = make_camera(small_simcam_xml(property("init_running", "true")));
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(bring_online(time, *camera));
    EXPECT_EQ(camera->trigger(), 2u);
    time.clock->advance(std::chrono::milliseconds(300));
    EXPECT_EQ(camera->trigger(), 3u);
    const auto third = info_of(camera->getData(3, 20'000), "raw");
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(camera->get_availableFramesCount(), 1u);  // frame 2

    const auto [id, deviation] = camera->findClosestTriggerToTimestamp(third->capture_time,
                                                                       time.clock->now() + patience);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(deviation, 300);  // frame 2 lies before the target

    camera->dropOldBuffers(third->capture_time);
    EXPECT_EQ(camera->get_availableFramesCount(), 0u);
}

TEST(SimCamFrames, CallbackCallingTheCameraCostsOnlyItsPass)
{
    halvex::test::scoped_recording_sink sink;
    auto camera = make_camera(small_simcam_xml(property("init_running", "true")));
    ASSERT_NE(camera, nullptr);
    SimCam* raw = camera.get();
    callback_log calls;
    auto record = calls.callback();
    camera->registerDataCallback([raw, record](std::uint64_t id, double value) {
        record(id, value);
        (void)raw->get_FPS();  // on the worker thread, which holds the settings lock: refused
    });
    ASSERT_TRUE(wait_online(*camera));
    camera->trigger();
    camera->trigger();
    ASSERT_TRUE(calls.wait_for_count(2));  // the worker went on after the first refusal
    camera->unregisterDataCallback();
    EXPECT_GE(count_records(sink, level::error, "SimCam worker pass failed."), 1u);
}
}  // namespace
