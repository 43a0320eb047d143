// Capture under settings read once per process, forced before the first context: negative wait times, and
// drop_partial_measurements false.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/settings_file.hpp>
#include <halvex/test/recording_sink.hpp>

#include "capture_support.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
namespace modes = halvex::data::OperatingMode;

class ForcedSettings : public ContextTest {
protected:
    static void SetUpTestSuite()
    {
        // Nothing here puts the old values back, so both tests run under all three settings, and
        // tests that need the defaults belong in another process.
        auto& settings = halvex::common::settings_file::instance("");
        settings.force_property("wait_time_integration_time_factor", "-1");
        settings.force_property("wait_time_integration_time_offset", "-1000");
        settings.force_property("drop_partial_measurements", "false");
    }
};

TEST_F(ForcedSettings, NegativeWaitTimesAreReportedAndLeaveNoPause)
{
    halvex::test::scoped_recording_sink sink;
    // Declared before the context so that it is in place when the context starts and, as locals
    // are destroyed in reverse order, is still there when the context ends.
    const advancing_clock time;
    const auto a = control_for("A");
    const auto context = initialized_context(test_device_element("A", true), "A");
    ASSERT_TRUE(context);
    EXPECT_TRUE(logged(sink, "Wait time factor wait_time_integration_time_factor is negative."));

    // The wait becomes -1 * 10 ms - 1000 ms = -1010 ms. Added to the readout time of 100 ms that
    // is -910 ms, so no pause is made between the three triggers.
    context->set_integration_time(10.0);
    context->set_average(3);
    const auto future = context->capture(false);
    // With the defaults there would be two pauses of 110 ms.
    EXPECT_TRUE(time.clock->sleeps().empty());
    EXPECT_EQ(a->values_of("trigger").size(), 3u);
    EXPECT_TRUE(logged(sink, "The settings file variables wait_time_* result in a negative value being added to "
                             "the current readout time. This might or might not be what you intended."));
    for (std::uint64_t id = 1; id <= 3; ++id) {
        deliver(*a, id, 1);
    }
    EXPECT_EQ(measurement_of(future)->get_numAvg(), 3u);
}

TEST_F(ForcedSettings, SecondaryFrameFarOffInTimeIsKeptWhenPartialSetsAreNotDropped)
{
    const auto a = control_for("A");
    const auto b = control_for("B");
    const auto context = initialized_context(
        test_device_element("A", true, "clock_sync=\"true\"") + test_device_element("B", false), "A");
    ASSERT_TRUE(context);
    const auto switched = context->set_operation_mode(modes::Internal);
    // Frames announced while a mode switch runs are discarded, so A's frame may be delivered only
    // after the switch is answered.
    ASSERT_EQ(switched.wait_for(20s), std::future_status::ready);
    // B's frame and its answer about the closest match must be ready before A's frame arrives,
    // because the primary's frame starts the gathering of the set. The ids differ on purpose, 5
    // against 1.
    b->add_frame(5, test_frame("raw_B", 2));
    b->set_closest(5, 150);
    deliver(*a, 1, 1);
    const auto taken = context->get_next_measurement(20s);
    ASSERT_TRUE(taken);
    EXPECT_EQ(first_value(**taken, "raw_B"), 2);
}

}  // namespace
