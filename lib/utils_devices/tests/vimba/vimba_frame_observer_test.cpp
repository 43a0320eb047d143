// The frame observer on the stand-in's delivery thread: data map, frame ids, timestamps, lost and short frames.
#include "vimba/vimba_frame_observer.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <VmbCPP/VmbCPP.h>
#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "vimba_test_support.hpp"

namespace {
using namespace vimba_test;
using halvex::mods::vimba::VimbaFrameObserver;
using std::chrono::system_clock;

// One call of the data callback, kept so that the test thread can look at it later.
struct Delivery {
    halvex::mods::frame_data_map map;
    unsigned id;
    double integration_ms;
};

class VimbaObserver : public VimbaTest {
protected:
    std::string settings() const override { return extra_settings; }

    /// Starts acquisition on camera "DEV_1" in software-trigger mode with an observer over a state of `xml`.
    void start(const std::string& xml, const std::string& pixel_format = "Mono8")
    {
        vmbcpp_sim::camera_spec spec;
        spec.id = "DEV_1";
        vmbcpp_sim::build_world({{spec}});
        ASSERT_EQ(VmbCPP::VmbSystem::GetInstance().Startup(), VmbCPP::VmbErrorSuccess);
        ASSERT_EQ(VmbCPP::VmbSystem::GetInstance().GetCameraByID("DEV_1", camera), VmbCPP::VmbErrorSuccess);
        ASSERT_EQ(camera->Open(VmbCPP::VmbAccessModeFull), VmbCPP::VmbErrorSuccess);
        // With the trigger mode on, a frame comes only after trigger(), so tests control how many
        // frames there are and which ids they get.
        vmbcpp_sim::set_feature_value("DEV_1", "TriggerMode", "On");
        vmbcpp_sim::set_feature_value("DEV_1", "PixelFormat", pixel_format);
        state = make_state(xml);
        VimbaFrameObserver::VimbaFrameObserverArgs_t args;
        args.display_name = "Cam";
        // Called on the delivery thread, so the list is changed under the lock that
        // wait_deliveries() also takes.
        args.data_callback = [this](halvex::mods::frame_data_map map, unsigned id, double ms) {
            std::lock_guard lock(mutex_);
            deliveries_.push_back({std::move(map), id, ms});
            changed_.notify_all();
        };
        args.state = state;
        args.timestamp_reset_time = reset_time;
        // The camera's tick count at `reset_time`. A frame stamped with 1000 ticks was thus taken
        // exactly at that moment, before any adjustment.
        args.timestamp_reset_ticks = 1000;
        // The adjustment is shared, not copied, so a test can still change it after the start.
        auto observer = std::make_shared<VimbaFrameObserver>(camera, args, adjustment);
        // Two frames are queued. The test of short frames depends on this number, because its
        // later triggers need a frame that has been queued again.
        ASSERT_EQ(camera->StartContinuousImageAcquisition(2, observer), VmbCPP::VmbErrorSuccess);
    }
    void trigger()
    {
        VmbCPP::FeaturePtr command;
        ASSERT_EQ(camera->GetFeatureByName("TriggerSoftware", command), VmbCPP::VmbErrorSuccess);
        command->RunCommand();
    }
    // Returns a copy of the deliveries once there are at least n. A timeout is recorded as a
    // failure but doesn't stop the test; a caller's at() then throws if the list is too short.
    std::vector<Delivery> wait_deliveries(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), [&] { return deliveries_.size() >= n; }));
        return deliveries_;
    }
    void TearDown() override
    {
        // Comes before the fixture's members are destroyed, since the callback uses the mutex and
        // the list.
        VmbCPP::VmbSystem::GetInstance().Shutdown();
        vmbcpp_sim::reset_world();
    }

    std::string extra_settings;
    VmbCPP::CameraPtr camera;
    state_ptr state;
    // A fixed time rather than the current one, so that capture times can be compared exactly.
    system_clock::time_point reset_time = system_clock::time_point(std::chrono::seconds(1'700'000'000));
    std::shared_ptr<std::atomic<int>> adjustment = std::make_shared<std::atomic<int>>(0);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
};

// Meant for delivered frames: a lost one has an empty map, and at() would throw.
std::shared_ptr<halvex::data::CamDataInfo> info_of(const Delivery& d)
{
    return std::dynamic_pointer_cast<halvex::data::CamDataInfo>(d.map.at("raw_info"));
}

TEST_F(VimbaObserver, DeliversTheMapWithItsIdsAndTimes)
{
    start(device_xml());
    // Set before the first trigger, so it already applies to the first frame.
    state->get_mutable_accessor()->frame_id_offset = 10;
    *adjustment = 5;
    // Places the frame 2,500,000 ticks after the reset count; with ticks of one nanosecond that is
    // 2500 microseconds.
    vmbcpp_sim::set_timestamp("DEV_1", 1000 + 2'500'000);
    trigger();
    const auto d = wait_deliveries(1).at(0);
    EXPECT_EQ(d.id, 11u);  // camera id 0 + counting offset 1 + offset 10
    EXPECT_DOUBLE_EQ(d.integration_ms, 0.01);
    const auto info = info_of(d);
    // The record carries the counted id, 0 + 1, without the offset of 10 that the callback's id
    // includes.
    EXPECT_EQ(info->frame_id, 1u);
    EXPECT_EQ(info->pixel_format, "Mono8");
    EXPECT_EQ(info->driver_name, "Vimba");
    EXPECT_EQ(info->bit_depth, 8);
    EXPECT_EQ(info->width, 64u);
    // The reset time plus the adjustment of 5, taken as milliseconds, plus 2.5 ms from the ticks:
    // 7.5 ms after the reset.
    EXPECT_EQ(info->capture_time, reset_time + std::chrono::milliseconds(5) + std::chrono::microseconds(2500));
    const auto image = std::dynamic_pointer_cast<halvex::data::GenericData<unsigned char>>(d.map.at("raw"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->at(3, 0, 0), 3);  // pattern byte 3 of frame 0
    // The state also keeps the id without the offset.
    EXPECT_EQ(state->get_accessor()->last_frame_id, 1u);
}

/// The setting is read once per process: ctest runs every test in its own.
class VimbaObserverHostTime : public VimbaObserver {
protected:
    // Set in the constructor, which GoogleTest runs before SetUp(), so the value is there when the
    // base class asks for the settings.
    VimbaObserverHostTime() { extra_settings = property("use_internal_timestamp_vimba", "false"); }
};

TEST_F(VimbaObserverHostTime, CaptureTimeIsTheReceiveTime)
{
    start(device_xml());
    // Taken before the trigger: together with the time read afterwards it encloses the moment of
    // reception, which is as exact as a host time can be tested.
    const auto before = system_clock::now();
    trigger();
    const auto capture = info_of(wait_deliveries(1).at(0))->capture_time;
    EXPECT_GE(capture, before);
    EXPECT_LE(capture, system_clock::now());
    // With the camera's timestamps turned off, the log line about them must be absent too.
    for (const auto& text : log_.texts()) {
        EXPECT_EQ(text.find(" rcv timestamp "), std::string::npos);
    }
}

TEST_F(VimbaObserver, IncompleteAndShortFramesAreLostAndQueuedAgain)
{
    // Created before the acquisition starts, so that no drop goes unrecorded.
    dropped_frames dropped;
    start(device_xml());
    vmbcpp_sim::inject_frame_fault("DEV_1", vmbcpp_sim::frame_fault::incomplete);
    trigger();
    const auto lost = wait_deliveries(1).at(0);
    // A lost frame is still announced, with an empty map, id 0 and an integration time of -1.
    EXPECT_TRUE(lost.map.empty());
    EXPECT_EQ(lost.id, 0u);
    EXPECT_EQ(lost.integration_ms, -1.0);

    // Applies to the next two frames, so the third trigger below gives a good one.
    vmbcpp_sim::inject_frame_fault("DEV_1", vmbcpp_sim::frame_fault::short_image, 2);
    trigger();
    trigger();
    trigger();  // with two frames, a third trigger finds one only because the short ones came back
    const auto all = wait_deliveries(2);
    EXPECT_FALSE(all.at(1).map.empty());
    // Four triggers give two deliveries: the incomplete frame and the good one. The two short
    // frames aren't passed to the callback.
    EXPECT_EQ(all.size(), 2u);
    // Camera ids count from 0: 0 was incomplete, 1 and 2 were short, so the good frame is 3 and
    // its counted id 4.
    EXPECT_EQ(info_of(all.at(1))->frame_id, 4u);  // camera frame 3
    // The incomplete frame by its camera id, the short ones by their counted ids.
    const std::vector<std::pair<std::string, std::uint64_t>> expected{{"Cam", 0}, {"Cam", 2}, {"Cam", 3}};
    EXPECT_EQ(dropped.events(), expected);
}

TEST_F(VimbaObserver, BayerCorrectionAndSoftwareBinning)
{
    // Combines both steps on one frame: colour correction gives three channels, and binning by 2
    // in x halves the width of 64 to 32.
    start(device_xml(property("doBayerCorrection", "true") + property("xBinningSW", "2")), "BayerRG8");
    trigger();
    const auto d = wait_deliveries(1).at(0);
    const auto info = info_of(d);
    // The record keeps the camera's format name, although the image has already been converted to
    // colour.
    EXPECT_EQ(info->pixel_format, "BayerRG8");
    EXPECT_EQ(info->width, 32u);
    EXPECT_EQ(info->height, 48u);
    const auto image = std::dynamic_pointer_cast<halvex::data::IGenericData>(d.map.at("raw"));
    EXPECT_EQ(image->getChannels(), 3u);
}

}  // namespace
