// Software capture: on the demo calibration's simulated camera (one context shared by the suite), and on a
// scriptable camera "A" whose frames the test delivers when it chooses, so that a capture can stay pending.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/clock.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/test/recording_sink.hpp>

#include "capture_support.hpp"
#include "context_access.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
namespace modes = halvex::data::OperatingMode;

// Runs `call` and returns the message id of the invalid-state exception it throws, or "accepted"
// when it returns normally. Exceptions of other types pass through and fail the calling test.
template <class Call>
std::string refusal_of(Call&& call)
{
    try {
        call();
    } catch (const halvex::common::exception_invalid_state& refused) {
        return halvex::get_msgid(refused.message());
    }
    return "accepted";
}

// ---- the simulated camera ----

class SimulatedCameraCapture : public ContextTest {
protected:
    // The context is built once because the camera's start script is slow. If start-up fails here,
    // the tests still run their own SetUp, which stops them when there is no context.
    static void SetUpTestSuite()
    {
        use_plain_scheduling();
        register_modules();
        shared_ = std::make_shared<AcquisitionContext>(
            make_calibration(calibration_with(simcam_element("cam0", true), "cam0")));
        // Checked right after construction: the start script takes far longer than this.
        refused_before_initialization_ = refusal_of([] { shared_->capture(false); });
        ASSERT_TRUE(eventually([] { return shared_->get_isInitialized(); }));
    }
    // Statics would otherwise live until the process exits, and the camera's context with them,
    // alongside the contexts of the next suite.
    static void TearDownTestSuite() { shared_.reset(); }
    void SetUp() override
    {
        ContextTest::SetUp();
        ASSERT_TRUE(shared_);
        // Undoes what an earlier test may have left in the shared context, such as the queue size
        // of 0 set by the full-queue test. The operating mode is not reset, so a test that
        // switches it must return to Software itself.
        shared_->set_session_info({"Auto", 0, 0});
        shared_->flush_measurements();
        shared_->set_measurement_queue_size(5);
        shared_->set_average(1);
    }

    static inline std::shared_ptr<AcquisitionContext> shared_;
    // Kept as text because the uninitialized state exists only during suite set-up; the test that
    // checks it runs much later.
    static inline std::string refused_before_initialization_;
};

TEST_F(SimulatedCameraCapture, RefusedBeforeInitializationAndOutsideSoftwareMode)
{
    EXPECT_EQ(refused_before_initialization_, "Cannot capture, camera is not initialized.");
    for (const auto mode : {modes::Internal, modes::External}) {
        switch_mode(*shared_, mode);
        EXPECT_EQ(refusal_of([&] { shared_->capture(false); }),
                  "Cannot capture, operating mode 'Software' is required.");
        // SetUp put both numbers at 0, so they show that a refused capture does not advance the
        // session.
        const auto info = shared_->get_session_info();
        EXPECT_EQ(info.video_no, 0u);
        EXPECT_EQ(info.sequence_no, 0u);
    }
    switch_mode(*shared_, modes::Software);
}

TEST_F(SimulatedCameraCapture, FirstCaptureIsNamedAfterTheSessionAndCarriesTheFirstTriggerId)
{
    // Read before the capture, which uses up this id. Other tests share the camera and may have
    // triggered it already, so no fixed number can be expected.
    const std::uint64_t expected_id = shared_->get_device(0)->get_NextTriggerID();
    const auto measurement = measurement_of(shared_->capture(false));
    // From video 0 and sequence 0 the capture moves both to 1, written with three and four digits.
    EXPECT_EQ(measurement->getName(), "Auto_001_0001");
    EXPECT_EQ(measurement->getFrameID(), expected_id);
    EXPECT_EQ(measurement->get_numAvg(), 0u);  // a single frame averages nothing
    EXPECT_TRUE(measurement->getData().contains("raw_cam0"));
    EXPECT_TRUE(measurement->getData().contains(halvex::data::literals::record_settings));
    EXPECT_EQ(measurement->getOperatingMode(), modes::Software);
    EXPECT_FALSE(shared_->has_next_measurement());
}

TEST_F(SimulatedCameraCapture, QueuedCaptureReachesTheQueueUnlessItIsFull)
{
    const auto queued = measurement_of(shared_->capture(true));
    const auto taken = shared_->get_next_measurement(20s);
    ASSERT_TRUE(taken);
    // The future and the queue hand out the same measurement, not two separate ones.
    EXPECT_EQ(*taken, queued);

    shared_->set_measurement_queue_size(0);
    // The refusals are counted over the life of the shared context, so the test compares against
    // the count before its own capture instead of against zero.
    const auto refused_before = measurement_queue_refused(*shared_);
    const auto refused = measurement_of(shared_->capture(true));
    EXPECT_TRUE(refused);
    // The capture thread offers the measurement once the future is ready.
    EXPECT_TRUE(eventually([&] { return measurement_queue_refused(*shared_) == refused_before + 1; }));
    EXPECT_EQ(shared_->get_measurement_queue_used(), 0u);
}

// ---- a scriptable camera, frames delivered by the test ----

class PendingCapture : public ContextTest {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        control_ = control_for("A");
        context_ = initialized_context(test_device_element("A", true), "A");
        ASSERT_TRUE(context_);
        context_->set_integration_time(0.01);
    }
    advancing_clock time_;  // built before the context, which reads it
    std::shared_ptr<device_control> control_;
    std::shared_ptr<AcquisitionContext> context_;
};

TEST_F(PendingCapture, RefusedAsBusyWhilePendingAndAcceptedOnceDelivered)
{
    const auto first = context_->capture(false);
    const auto before = context_->get_session_info();
    EXPECT_EQ(refusal_of([&] { context_->capture(false); }), "Cannot capture, device is busy.");
    const auto after = context_->get_session_info();
    EXPECT_EQ(after.video_no, before.video_no);
    EXPECT_EQ(after.sequence_no, before.sequence_no);
    // The refusal comes before the camera is triggered, so just the first capture's trigger is
    // recorded.
    EXPECT_EQ(control_->values_of("trigger").size(), 1u);

    deliver(*control_, 1, 7);
    EXPECT_EQ(first_value(*measurement_of(first), "raw_A"), 7);
    const auto second = context_->capture(false);
    // Id 2 completes the second capture, which shows that the refused call in between took no
    // trigger id.
    deliver(*control_, 2, 8);
    EXPECT_EQ(first_value(*measurement_of(second), "raw_A"), 8);
}

TEST_F(PendingCapture, AveragingThreeTriggersThreeTimesAndAssemblesOneMeasurement)
{
    halvex::test::scoped_recording_sink sink;
    context_->set_average(3);
    const auto future = context_->capture(false);
    // Two pauses of readout (100 ms) plus the default wait (the integration time, which is below 1 ms here).
    EXPECT_EQ(time_.clock->sleeps(), (std::vector<halvex::common::Clock::duration>{100ms, 100ms}));
    // All three triggers and both pauses happen inside capture, so they can be checked before any
    // frame is delivered.
    EXPECT_EQ(control_->values_of("trigger").size(), 3u);
    EXPECT_TRUE(logged(sink, "capture: expecting trigger id no 1 with averaging 3"));
    // The averaged capture is one pending entry under its first trigger id; frames 2 and 3 are
    // collected into it instead of having entries of their own.
    EXPECT_EQ(pending_of(*context_).ids(), std::vector<std::uint64_t>{1u});

    // The pixel value becomes the mean, (100 + 200 + 300) / 3 = 200. The integration time is not
    // averaged: 30.0 is expected, where the mean would be 20.0. The frame id stays that of the
    // first trigger.
    deliver(*control_, 1, 100, 10.0);
    deliver(*control_, 2, 200, 20.0);
    deliver(*control_, 3, 300, 30.0);
    const auto measurement = measurement_of(future);
    EXPECT_EQ(measurement->get_numAvg(), 3u);
    EXPECT_EQ(measurement->getFrameID(), 1u);
    EXPECT_EQ(measurement->get_integrationTime(), 30.0);
    EXPECT_EQ(first_value(*measurement, "raw_A"), 200);
    // Frames 1 and 2 are each logged as collected, while the third completes the set and ends the
    // pending entry.
    EXPECT_TRUE(logged(sink, "Averaging mode: Collecting frames... 1"));
    EXPECT_TRUE(logged(sink, "Averaging mode: Collecting frames... 2"));
    EXPECT_TRUE(pending_of(*context_).ids().empty());
}

TEST_F(PendingCapture, DestroyingTheContextEndsTheCaptureThreadAndBreaksThePromise)
{
    const auto future = context_->capture(true);
    // Without this wait the context could be destroyed before the thread runs, and the case under
    // test, a thread blocked on an unanswered capture, would not occur.
    ASSERT_TRUE(eventually([] { return has_thread_named("SoftwareTriggerHandler"); }));  // it waits for the future
    context_.reset();  // a capture thread that never ends meets the test's timeout
    // The zero wait requires the future to be settled already when the destructor returns, not
    // some time later.
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    try {
        future.get();
        ADD_FAILURE() << "the future holds a measurement";
    } catch (const std::future_error& failure) {
        EXPECT_EQ(failure.code(), std::future_errc::broken_promise);
    }
}

}  // namespace
