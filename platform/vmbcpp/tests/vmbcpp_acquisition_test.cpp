// The stand-in's continuous acquisition on real threads: triggers, frames given back only through QueueFrame,
// frame content and faults, and stopping while an observer runs.
#include <VmbCPP/VmbCPP.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/test/thread_gate.hpp>

#include "sim_world.hpp"

namespace {
using namespace sim_test;

// A copy of what one frame reported, taken inside FrameReceived. The test thread reads only these
// copies, because the frame itself goes back to the camera and can be filled again.
struct Seen {
    VmbCPP::VmbFrameStatusType status;
    std::uint64_t id;
    std::uint32_t width, height, format, filled;
    std::uint64_t timestamp;
    std::vector<std::uint8_t> head;  ///< first bytes, or empty when GetImage failed
};

class Observer : public VmbCPP::IFrameObserver {
public:
    explicit Observer(VmbCPP::CameraPtr camera, bool requeue = true)
        : IFrameObserver(std::move(camera)), requeue_(requeue)
    {
    }
    void FrameReceived(const VmbCPP::FramePtr frame) override
    {
        // Read without a lock on the delivery thread, so a test sets `during` before the first
        // trigger of a software-triggered run, while no frame can arrive.
        if (during) {
            during();
        }
        // Zeroes the fields first, so a getter that writes nothing leaves 0 and not an
        // indeterminate value.
        Seen s{};
        frame->GetReceiveStatus(s.status);
        frame->GetFrameID(s.id);
        frame->GetWidth(s.width);
        frame->GetHeight(s.height);
        frame->GetPixelFormat(s.format);
        frame->GetFilledSize(s.filled);
        frame->GetTimestamp(s.timestamp);
        VmbCPP::VmbUchar_t* image = nullptr;
        if (frame->GetImage(image) == VmbCPP::VmbErrorSuccess) {
            // Takes at most four bytes and never more than were filled: a 5-byte payload gives a
            // head of 4, a 2-byte one would give 2.
            s.head.assign(image, image + std::min<std::uint32_t>(s.filled, 4));
        }
        // The frame goes back before its record is pushed. Once wait_count(n) returns, the n-th
        // frame has already been offered for reuse, so a following trigger does not race with its
        // return.
        if (requeue_) {
            m_pCamera->QueueFrame(frame);
        }
        seen.push(std::move(s));
    }
    Inbox<Seen> seen;
    std::function<void()> during;

private:
    // When false, every delivered frame stays out of the queue, and the run dries up after as many
    // deliveries as frames were announced.
    bool requeue_;
};

class VmbcppAcquisition : public SimWorld {
protected:
    // Builds the world, opens DEV_1 and starts a run. An empty trigger source means TriggerMode
    // Off, a free-running camera; any other text turns the mode on and names the source. Both
    // features are written before the start, so the first frame already follows them.
    std::shared_ptr<Observer> acquire(const std::string& trigger_source, bool requeue = true, int frames = 3)
    {
        start({camera("DEV_1")});
        cam = open("DEV_1");
        feature(cam, "TriggerMode")->SetValue(trigger_source.empty() ? "Off" : "On");
        if (!trigger_source.empty()) {
            feature(cam, "TriggerSource")->SetValue(trigger_source.c_str());
        }
        auto observer = std::make_shared<Observer>(cam, requeue);
        EXPECT_EQ(cam->StartContinuousImageAcquisition(frames, observer), VmbCPP::VmbErrorSuccess);
        return observer;
    }
    void trigger() { feature(cam, "TriggerSoftware")->RunCommand(); }
    // Returns only once `done` accepts a fresh status, so the result is always true and callers
    // may ignore it.
    bool wait_status(const std::function<bool(const vmbcpp_sim::camera_status&)>& done)
    {
        // The stand-in's counters change on its delivery thread; poll them with the watchdog as the limit.
        while (!done(vmbcpp_sim::status("DEV_1"))) {
            std::this_thread::yield();
        }
        return true;
    }
    // Set by acquire(); trigger() dereferences it, so acquire() has to run first.
    VmbCPP::CameraPtr cam;
};

// Both triggers are fired before waiting, with three frames announced, so neither lacks a buffer.
// At one byte per pixel a 64 by 48 image fills 3072 bytes.
TEST_F(VmbcppAcquisition, SoftwareTriggerDeliversThePattern)
{
    auto observer = acquire("Software");
    trigger();
    trigger();
    ASSERT_TRUE(observer->seen.wait_count(2));
    const auto frames = observer->seen.items();
    EXPECT_EQ(frames[0].id, 0u);  // a run's frames count from 0
    EXPECT_EQ(frames[1].id, 1u);
    EXPECT_EQ(frames[1].status, VmbCPP::VmbFrameStatusComplete);
    EXPECT_EQ(frames[1].width, 64u);
    EXPECT_EQ(frames[1].height, 48u);
    EXPECT_EQ(frames[1].format, vmbcpp_sim::pixel_format_code("Mono8"));
    EXPECT_EQ(frames[1].filled, 64u * 48u);
    EXPECT_EQ(frames[1].head, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(cam->StopContinuousImageAcquisition(), VmbCPP::VmbErrorSuccess);
    EXPECT_FALSE(vmbcpp_sim::status("DEV_1").acquiring);
}

// Two frames are announced and none comes back. Triggers 1 and 2 use them up and trigger 3 finds
// the queue empty, which gives 2 delivered and 1 skipped.
TEST_F(VmbcppAcquisition, DeliveryStallsWhileNoFrameIsQueuedAgain)
{
    auto observer = acquire("Software", /*requeue=*/false, /*frames=*/2);
    for (int i = 0; i < 3; ++i) {
        trigger();
    }
    ASSERT_TRUE(observer->seen.wait_count(2));
    // A skipped trigger makes no callback, so the inbox cannot signal it and the status has to be
    // polled.
    wait_status([](const auto& s) { return s.skipped == 1; });
    EXPECT_EQ(vmbcpp_sim::status("DEV_1").delivered, 2u);
}

// Three triggers are fired but only the one on Line1 matches the source, so exactly one frame is
// delivered before the camera is switched to free running.
TEST_F(VmbcppAcquisition, LineTriggerAndFreeRunning)
{
    auto observer = acquire("Line1");
    vmbcpp_sim::line_trigger("DEV_1", "Line0");  // not the trigger source
    trigger();                                   // nor is software
    vmbcpp_sim::line_trigger("DEV_1", "Line1");
    ASSERT_TRUE(observer->seen.wait_count(1));
    EXPECT_EQ(vmbcpp_sim::status("DEV_1").delivered, 1u);

    // The rate is set while triggering is still on, so the free run begins at 500 frames per
    // second, one every 2 ms. The count of 4 is the one triggered frame plus three free-running
    // ones.
    feature(cam, "AcquisitionFrameRate")->SetValue(500.0);
    feature(cam, "TriggerMode")->SetValue("Off");
    ASSERT_TRUE(observer->seen.wait_count(4));
}

// Each fault is injected, triggered and waited for before the next one, so it lands on its own
// frame and the index into `frames` tells which fault was active.
TEST_F(VmbcppAcquisition, FrameFaultsPayloadAndTimestamp)
{
    auto observer = acquire("Software");
    vmbcpp_sim::inject_frame_fault("DEV_1", vmbcpp_sim::frame_fault::incomplete);
    trigger();
    ASSERT_TRUE(observer->seen.wait_count(1));
    vmbcpp_sim::inject_frame_fault("DEV_1", vmbcpp_sim::frame_fault::short_image);
    trigger();
    ASSERT_TRUE(observer->seen.wait_count(2));
    vmbcpp_sim::inject_frame_fault("DEV_1", vmbcpp_sim::frame_fault::no_image);
    trigger();
    ASSERT_TRUE(observer->seen.wait_count(3));
    vmbcpp_sim::set_payload("DEV_1", {0xFF, 0x03, 0, 0, 0});
    vmbcpp_sim::set_timestamp("DEV_1", 123456789);
    trigger();
    ASSERT_TRUE(observer->seen.wait_count(4));

    const auto frames = observer->seen.items();
    EXPECT_EQ(frames[0].status, VmbCPP::VmbFrameStatusIncomplete);
    // Half of the full image: 3072 / 2 = 1536 bytes.
    EXPECT_EQ(frames[1].filled, 64u * 48u / 2);
    // With no_image the GetImage call fails, so the observer never assigns `head`.
    EXPECT_TRUE(frames[2].head.empty());
    EXPECT_EQ(frames[3].filled, 5u);
    EXPECT_EQ(frames[3].head, (std::vector<std::uint8_t>{0xFF, 0x03, 0, 0}));
    EXPECT_EQ(frames[3].timestamp, 123456789u);
}

// The gates fix the order: the stop is requested only once the callback is known to be running,
// and `finished` is set just before the callback ends. A stop that returned early would find it
// still false.
TEST_F(VmbcppAcquisition, StopWaitsForARunningObserver)
{
    auto observer = acquire("Software");
    halvex::test::Gate entered, release;
    std::atomic<bool> finished{false};
    // Captures this test's locals by reference. That holds because the stop has ended the run, and
    // `stopper` is joined, before they go out of scope.
    observer->during = [&] {
        entered.open();
        release.wait();
        finished = true;
    };
    trigger();
    entered.wait();
    // The stop blocks until the callback ends, so it needs its own thread; called here, it would
    // never let release.open() be reached.
    std::thread stopper([&] {
        EXPECT_EQ(cam->StopContinuousImageAcquisition(), VmbCPP::VmbErrorSuccess);
        EXPECT_TRUE(finished.load());
    });
    release.open();
    stopper.join();
    // A frame given back after the stop is refused: the run's frames are revoked.
    EXPECT_EQ(vmbcpp_sim::status("DEV_1").announced, 0u);
}

TEST_F(VmbcppAcquisition, UnplugWhileFramesFlowEndsDelivery)
{
    auto observer = acquire("");
    feature(cam, "AcquisitionFrameRate")->SetValue(1000.0);
    ASSERT_TRUE(observer->seen.wait_count(3));
    vmbcpp_sim::unplug("DEV_1");
    // Read after unplug() has returned, so the number is final. Equality with the inbox size shows
    // that each counted frame also finished its callback.
    const auto delivered = vmbcpp_sim::status("DEV_1").delivered;
    EXPECT_FALSE(vmbcpp_sim::status("DEV_1").acquiring);
    EXPECT_EQ(observer->seen.items().size(), delivered);  // no frame after the unplug returned
    // Unplugging has already ended the run and closed the camera, so a late stop gets an error
    // instead of success.
    EXPECT_EQ(cam->StopContinuousImageAcquisition(), VmbCPP::VmbErrorDeviceNotOpen);
}

}  // namespace
