// Internal and external triggering on the simulated camera of the demo calibration (one context shared by the
// suite), and software capture over two simulated cameras.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/clock.hpp>
#include <halvex/common/manual_clock.hpp>

#include "capture_support.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
namespace modes = halvex::data::OperatingMode;

// The suite's camera runs on a manual clock: its internal clock makes a frame only when the test moves the time.
class TriggeredModes : public ContextTest {
protected:
    static void SetUpTestSuite()
    {
        use_plain_scheduling();
        register_modules();
        time_ = std::make_shared<halvex::common::ManualClock>();
        in_place_ = std::make_unique<halvex::common::scoped_clock>(time_);
        shared_ = std::make_shared<AcquisitionContext>(
            make_calibration(calibration_with(simcam_element("cam0", true), "cam0")));
        ASSERT_TRUE(time_->wait_for_sleepers(1));  // the camera's start-up
        time_->advance(1s);
        ASSERT_TRUE(eventually([] { return shared_->get_isInitialized(); }));
    }
    static void TearDownTestSuite()
    {
        shared_.reset();
        in_place_.reset();
        time_.reset();
    }
    void SetUp() override
    {
        ContextTest::SetUp();
        ASSERT_TRUE(shared_);
    }
    /// Takes the measurements still to come, up to the one of the camera's last frame, then flushes the queue:
    /// afterwards no frame is in flight. Call it once the camera no longer makes frames.
    static void settle(std::uint64_t last_taken = 1)  // the camera's frame ids start at 2
    {
        const std::uint64_t last_frame = shared_->get_device(0)->get_NextTriggerID() - 1;
        while (last_taken < last_frame) {
            const auto next = shared_->get_next_measurement(20s);
            ASSERT_TRUE(next) << "no measurement of frame " << last_frame;
            last_taken = (*next)->getFrameID();
        }
        shared_->flush_measurements();
    }

    static inline std::shared_ptr<halvex::common::ManualClock> time_;
    static inline std::unique_ptr<halvex::common::scoped_clock> in_place_;
    static inline std::shared_ptr<AcquisitionContext> shared_;
};

TEST_F(TriggeredModes, InternalContinuousFillsTheQueueAtTheFrameRateUntilStopped)
{
    wait_answered(shared_->set_operation_mode(modes::Internal));
    wait_answered(shared_->continuous(true));
    const auto camera = shared_->get_device(0);
    // The first pass of the run finds the camera a whole second late and makes a frame at once.
    ASSERT_TRUE(eventually([&] { return camera->get_NextTriggerID() >= 3; }));
    shared_->flush_measurements();
    // One frame period at a time, each once the camera made the last frame: one measurement each, 100 ms apart.
    // The first frame may still come out after the flush; then it is taken first.
    std::vector<measurement_ptr> taken;
    while (taken.size() < 5) {
        const auto made = camera->get_NextTriggerID();
        time_->advance(100ms);
        ASSERT_TRUE(eventually([&] { return camera->get_NextTriggerID() > made; }));
        const auto next = shared_->get_next_measurement(20s);
        ASSERT_TRUE(next);
        taken.push_back(*next);
    }
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_GT(taken[i]->getFrameID(), taken[i - 1]->getFrameID());
        EXPECT_EQ(taken[i]->get_sequenceNo(), taken[i - 1]->get_sequenceNo() + 1);
        EXPECT_EQ(taken[i]->getCaptureTime() - taken[i - 1]->getCaptureTime(), 100ms);
    }
    EXPECT_EQ(taken.front()->getOperatingMode(), modes::Internal);
    EXPECT_EQ(taken.front()->getFPS(), 10.0);

    wait_answered(shared_->continuous(false));
    settle(taken.back()->getFrameID());
    time_->advance(1s);  // a stopped camera makes no frame, however long
    EXPECT_FALSE(shared_->get_next_measurement(600ms));

    wait_answered(shared_->continuous(true));  // a whole second late: the first frame comes at once
    const auto restarted = shared_->get_next_measurement(20s);
    ASSERT_TRUE(restarted);
    wait_answered(shared_->abort());
    settle((*restarted)->getFrameID());
    time_->advance(1s);
    EXPECT_FALSE(shared_->get_next_measurement(600ms));
}

TEST_F(TriggeredModes, ExternalTriggerGivesOneQueuedMeasurementEach)
{
    wait_answered(shared_->set_operation_mode(modes::External));
    settle();
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t id = shared_->get_device(0)->trigger();
        const auto next = shared_->get_next_measurement(20s);
        ASSERT_TRUE(next);
        EXPECT_EQ((*next)->getFrameID(), id);
        EXPECT_EQ((*next)->getOperatingMode(), modes::External);
    }
    EXPECT_FALSE(shared_->has_next_measurement());
}

// A continuous run stops the camera; a software capture afterwards must work as in a fresh context.
TEST_F(TriggeredModes, SoftwareCaptureWorksAfterAStoppedContinuousRun)
{
    EXPECT_TRUE(measurement_of(shared_->capture(false)));
    switch_mode(*shared_, modes::Internal);
    wait_answered(shared_->continuous(true));
    time_->advance(100ms);  // one frame period after the captured frame
    ASSERT_TRUE(shared_->get_next_measurement(20s));
    wait_answered(shared_->continuous(false));
    switch_mode(*shared_, modes::Software);
    for (int i = 0; i < 2; ++i) {
        const auto captured = shared_->capture(false);
        ASSERT_EQ(captured.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(failure_of(captured), "");
    }
}

class TwoSimulatedCameras : public ContextTest {};

TEST_F(TwoSimulatedCameras, SoftwareCaptureGathersAMatchedSet)
{
    const auto context = initialized_context(simcam_element("cam0", true) + simcam_element("cam1", false), "cam0");
    ASSERT_TRUE(context);
    for (int i = 0; i < 2; ++i) {
        const auto measurement = measurement_of(context->capture(false));
        EXPECT_TRUE(measurement->getData().contains("raw_cam0"));
        EXPECT_TRUE(measurement->getData().contains("raw_cam1"));
        EXPECT_TRUE(measurement->getData().contains("raw_cam1_info"));
    }
}

}  // namespace
