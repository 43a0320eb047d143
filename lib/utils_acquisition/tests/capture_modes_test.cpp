// Internal and external triggering on the simulated camera of the demo calibration (one context shared by the
// suite), and software capture over two simulated cameras.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture_support.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
namespace modes = halvex::data::OperatingMode;

// The context and its queue carry over from one test to the next, so a test that changes the mode
// or starts a run leaves that state behind.
class TriggeredModes : public ContextTest {
protected:
    static void SetUpTestSuite()
    {
        // The roles read their settings once per process, so the scheduler has to be forced before
        // the context starts its threads.
        use_plain_scheduling();
        register_modules();
        shared_ = std::make_shared<AcquisitionContext>(
            make_calibration(calibration_with(simcam_element("cam0", true), "cam0")));
        ASSERT_TRUE(eventually([] { return shared_->get_isInitialized(); }));
    }
    static void TearDownTestSuite() { shared_.reset(); }
    void SetUp() override
    {
        ContextTest::SetUp();
        // A fatal failure in SetUp keeps gtest from running the test body, so the bodies may use
        // the pointer unchecked.
        ASSERT_TRUE(shared_);
    }
    /// Flushes what arrived so far once no frame is in flight any more.
    static void settle()
    {
        // At 10 frames per second this is two frame periods, time for a late frame to arrive and
        // be flushed too.
        std::this_thread::sleep_for(200ms);
        shared_->flush_measurements();
    }

    static inline std::shared_ptr<AcquisitionContext> shared_;
};

TEST_F(TriggeredModes, InternalContinuousFillsTheQueueAtTheFrameRateUntilStopped)
{
    wait_answered(shared_->set_operation_mode(modes::Internal));
    wait_answered(shared_->continuous(true));
    shared_->flush_measurements();
    std::vector<measurement_ptr> taken;
    const auto started = std::chrono::steady_clock::now();
    while (taken.size() < 5) {
        const auto next = shared_->get_next_measurement(5s);
        ASSERT_TRUE(next);
        taken.push_back(*next);
    }
    // Four frame periods of 100 ms at least, and nowhere near the 5 s a stalled camera would take.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The bound lies one period below 4 * 100 = 400 ms, so deliveries that are uneven by up to 100
    // ms still pass.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 4s);
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_GT(taken[i]->getFrameID(), taken[i - 1]->getFrameID());
        // Sequence numbers must follow without a gap, while frame IDs above only have to grow.
        EXPECT_EQ(taken[i]->get_sequenceNo(), taken[i - 1]->get_sequenceNo() + 1);
    }
    EXPECT_EQ(taken.front()->getOperatingMode(), modes::Internal);
    EXPECT_EQ(taken.front()->getFPS(), 10.0);

    wait_answered(shared_->continuous(false));
    settle();
    // A camera still running would deliver about six frames in 600 ms.
    EXPECT_FALSE(shared_->get_next_measurement(600ms));

    // The second run shows that a stopped camera starts again, and gives abort something to stop.
    wait_answered(shared_->continuous(true));
    EXPECT_TRUE(shared_->get_next_measurement(5s));
    wait_answered(shared_->abort());
    settle();
    EXPECT_FALSE(shared_->get_next_measurement(600ms));
}

TEST_F(TriggeredModes, ExternalTriggerGivesOneQueuedMeasurementEach)
{
    wait_answered(shared_->set_operation_mode(modes::External));
    // Leftovers of an earlier run would otherwise be taken for the answer to the first trigger.
    settle();
    for (int i = 0; i < 3; ++i) {
        // Each measurement is taken before the next trigger, so its frame ID can be compared with
        // the one this trigger returned.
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
    // A capture before the run shows that capturing works at all, so a failure further down points
    // to the run.
    EXPECT_TRUE(measurement_of(shared_->capture(false)));
    switch_mode(*shared_, modes::Internal);
    wait_answered(shared_->continuous(true));
    ASSERT_TRUE(shared_->get_next_measurement(20s));
    wait_answered(shared_->continuous(false));
    switch_mode(*shared_, modes::Software);
    for (int i = 0; i < 2; ++i) {
        const auto captured = shared_->capture(false);
        // failure_of calls get(), which would block without limit; the bounded wait has to come
        // first.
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
        // Only cam0 is primary, yet the images of both cameras must be in the same measurement,
        // also on the second capture.
        const auto measurement = measurement_of(context->capture(false));
        EXPECT_TRUE(measurement->getData().contains("raw_cam0"));
        EXPECT_TRUE(measurement->getData().contains("raw_cam1"));
        EXPECT_TRUE(measurement->getData().contains("raw_cam1_info"));
    }
}

}  // namespace
