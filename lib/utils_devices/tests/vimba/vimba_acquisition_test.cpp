// An Allied Vision camera of the stand-in as the primary device of a calibration, acquired through the live acquisition
// context: software captures and continuous frames of the internal clock.
#include <memory>

#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/common/exceptions.hpp>

#include "../acquisition_support.hpp"
#include "vimba_link_support.hpp"

namespace {
using namespace vimba_test;
using namespace acquisition_test;

class VimbaAcquisition : public VimbaLinkTest {
protected:
    void SetUp() override
    {
        VimbaLinkTest::SetUp();
        prepare_process();
        vmbcpp_sim::build_world({{camera("DEV_1")}});
        try {
            context_ = make_context(calibration_with(device_xml(property("init_fps", "10"))));
        } catch (const halvex::common::exception_base& e) {
            FAIL() << e.pretty() << "\n" << watch_.dump();
        }
        ASSERT_TRUE(watch_.wait_for("Acquisition Context: successfully initialized!")) << watch_.dump();
    }
    void TearDown() override
    {
        context_.reset();
        VimbaLinkTest::TearDown();
    }
    acquisition_run run()
    {
        return {*context_, patience, [this] { return watch_.dump(); }};
    }

    std::shared_ptr<AcquisitionContext> context_;
};

TEST_F(VimbaAcquisition, SoftwareCapturesCarryTheTriggeredIds)
{
    expect_software_captures_carry_the_triggered_ids(run());
}

TEST_F(VimbaAcquisition, TheInternalClockFillsTheQueueWithRisingIds)
{
    expect_the_internal_clock_fills_the_queue_with_rising_ids(run());
}

}  // namespace
