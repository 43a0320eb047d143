// A Baumer camera of the stand-in as the primary device of a calibration, acquired through the live acquisition
// context: software captures and continuous frames of the internal clock.
#include <chrono>
#include <memory>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/data/measurement.hpp>

#include "../acquisition_support.hpp"
#include "baumer_test_support.hpp"

namespace {
using namespace baumer_test;
using namespace acquisition_test;

class BaumerAcquisition : public BaumerTest {
protected:
    void SetUp() override
    {
        BaumerTest::SetUp();
        prepare_process();
        bgapi2_sim::build_world(world_of({camera("SN1")}));
        try {
            context_ = make_context(
                calibration_with(device_xml(property("init_fps", "10"), "", "clock_sync=\"false\"")));
        } catch (...) {
            FAIL() << all_texts(log_);
        }
        ASSERT_TRUE(wait_for([&] { return context_->get_isInitialized(); })) << all_texts(log_);
    }
    void TearDown() override
    {
        context_.reset();
        BaumerTest::TearDown();
    }
    acquisition_run run()
    {
        return {*context_, patience, [this] { return all_texts(log_); }};
    }

    std::shared_ptr<AcquisitionContext> context_;
};

TEST_F(BaumerAcquisition, SoftwareCapturesCarryTheTriggeredIds)
{
    expect_software_captures_carry_the_triggered_ids(run());
}

TEST_F(BaumerAcquisition, TheInternalClockFillsTheQueueWithRisingIds)
{
    expect_the_internal_clock_fills_the_queue_with_rising_ids(run());
}

// The end of a continuous run stops the camera; software captures afterwards work as in a fresh context.
TEST_F(BaumerAcquisition, SoftwareCapturesWorkAfterAStoppedContinuousRun)
{
    const auto r = run();
    ASSERT_TRUE(r.answered(context_->set_operation_mode(modes::Internal)));
    ASSERT_TRUE(r.answered(context_->continuous(true)));
    ASSERT_TRUE(context_->get_next_measurement(std::chrono::seconds(20))) << all_texts(log_);
    ASSERT_TRUE(r.answered(context_->continuous(false)));
    ASSERT_TRUE(r.answered(context_->set_operation_mode(modes::Software)));
    for (int i = 0; i < 2; ++i) {
        const auto capture = context_->capture(false);
        ASSERT_TRUE(r.answered(capture)) << all_texts(log_);
        const measurement_ptr measurement = capture.get();  // throws for a capture given up
        ASSERT_TRUE(measurement);
        EXPECT_TRUE(measurement->getData().contains("raw"));
    }
}

}  // namespace
