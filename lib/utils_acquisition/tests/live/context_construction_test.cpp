// A live context built from calibrations of scriptable devices: what it starts with, how it files and numbers its
// devices, what it refuses, and the hardware state it reports.
#include <halvex/acquisition/acquisition_context.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/test/recording_sink.hpp>

#include "context_access.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
using halvex::common::level;

// Adds nothing to ContextTest but a suite name; the parameterized HardwareState derives from it in
// turn.
class ContextConstruction : public ContextTest {};

TEST_F(ContextConstruction, StartsWithDefaultSettingsAndQueueLimitsOfFive)
{
    // Installed before the context is built, because the queue limit message checked below is
    // logged during construction.
    halvex::test::scoped_recording_sink sink;
    const auto context = context_of(test_device_element("A", true), "A");

    EXPECT_EQ(context->get_fps(), 1.0);
    EXPECT_EQ(context->get_integration_time(), 100.0);
    EXPECT_EQ(context->get_average(), 1u);
    EXPECT_FALSE(context->get_auto_exp());
    EXPECT_FALSE(context->get_binning());
    EXPECT_FALSE(context->get_running());
    const auto info = context->get_session_info();
    EXPECT_EQ(info.name, "Auto");
    EXPECT_EQ(info.video_no, 0u);
    EXPECT_EQ(info.sequence_no, 0u);
    EXPECT_EQ(auto_exposure_max_time(*context), 500.0);

    EXPECT_EQ(trigger_queue_capacity(*context), 5u);
    EXPECT_EQ(context->get_measurement_queue_size(), 5u);
    EXPECT_TRUE(logged(sink, "Acquisition Context: set queue limits to 5"));

    // Capabilities are looked up by the name of a mode. A name for which there are none gives an
    // empty set, not an exception.
    EXPECT_TRUE(
        context->get_capabilities("Software").contains(halvex::data::OperatingModeCapabilities::ACQUISITION_CAPTURE));
    EXPECT_TRUE(context->get_capabilities("Timelapse").empty());
}

TEST_F(ContextConstruction, AutoExposureMaximumFollowsItsSetting)
{
    // Forced before the context exists, since the limit is taken from the setting at construction.
    // The text "200" becomes both the starting value and the upper bound, while the lower bound
    // stays at 0.00001.
    halvex::common::settings_file::instance("").force_property("autoexp_max_time_max", "200");
    const auto context = context_of(test_device_element("A", true), "A");
    const auto limit = auto_exposure_limit(*context);
    EXPECT_EQ(limit.value(), 200.0);
    EXPECT_EQ(limit.minimum(), 0.00001);
    EXPECT_EQ(limit.maximum(), 200.0);
}

TEST_F(ContextConstruction, NegativeQueueLengthIsWarnedAndUsesFive)
{
    halvex::test::scoped_recording_sink sink;
    // A negative length is neither clamped to zero nor converted to a huge unsigned size: -3 gives
    // the default of five, for the trigger queue and the measurement queue alike.
    halvex::common::settings_file::instance("").force_property("acquisition_queue_length", "-3");
    const auto context = context_of(test_device_element("A", true), "A");
    EXPECT_EQ(trigger_queue_capacity(*context), 5u);
    EXPECT_EQ(context->get_measurement_queue_size(), 5u);
    const auto records = sink.records();
    // Level and text must match in the same record; a warning about something else, or a
    // lower-level line naming the setting, would not count.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& record) {
        return record.level == level::warning && record.text.find("acquisition_queue_length") != std::string::npos;
    }));
}

TEST_F(ContextConstruction, RefusesCalibrationWithoutPrimaryAndLeavesNoThread)
{
    // Neither device is marked primary. The calibration is built outside the try block, so an
    // exception from building it cannot pass for the context's refusal.
    const auto calibration = make_calibration(
        calibration_with(test_device_element("A", false) + test_device_element("B", false), "A"));
    ASSERT_EQ(calibration->get_devices().size(), 2u);  // the devices exist before the count
    const auto before = thread_count();
    try {
        AcquisitionContext context(calibration);
        // FAIL returns from the test function and does not throw, so the handler below cannot
        // swallow it.
        FAIL() << "a calibration without primary was accepted";
    } catch (const halvex::common::exception_invalid_state& refused) {
        // Compares the message id, which keeps the check independent of the language the message
        // would be shown in.
        EXPECT_EQ(halvex::get_msgid(refused.message()), "No device set as primary. Invalid calibration.");
    }
    // The destructor of an object whose constructor threw does not run, so a thread started before
    // the refusal has to be ended by the unwinding of the constructor itself.
    EXPECT_EQ(thread_count(), before);
}

TEST_F(ContextConstruction, RefusesMissingSources)
{
    // The null pointers are typed because a bare nullptr would convert to the parameter of either
    // constructor and make the call ambiguous.
    EXPECT_THROW(AcquisitionContext(std::shared_ptr<const halvex::factory::Calibration>{}),
                 halvex::common::exception_invalid_argument);
    EXPECT_THROW(AcquisitionContext(std::shared_ptr<halvex::data::SessionFile>{}),
                 halvex::common::exception_invalid_argument);
}

TEST_F(ContextConstruction, FirstDeviceOfAnIdWinsAndDevicesAreNumberedById)
{
    // Makes the element "B2" report the id "B", so that two devices of the calibration claim the
    // same id.
    control_for("B2")->set_reported_id("B");
    // The elements come as B, A and a second B. The later duplicate is dropped, which leaves two
    // devices, and positions follow the sorted ids, not the order in the calibration: 0 is A, 1 is
    // the B labelled "first B".
    const auto context = initialized_context(test_device_element("B", true, "label=\"first B\"") +
                                                 test_device_element("A", false) +
                                                 test_device_element("B2", false, "label=\"second B\""),
                                             "B");
    ASSERT_EQ(context->get_device_cnt(), 2u);
    EXPECT_EQ(context->get_device(0)->get_ID(), "A");
    EXPECT_EQ(context->get_device(1)->get_DisplayName(), "first B");
    try {
        // With two devices the valid positions are 0 and 1, so 2 is the smallest one that has to
        // be refused.
        context->get_device(2);
        FAIL() << "the position equal to the count was accepted";
    } catch (const halvex::common::exception_invalid_state& refused) {
        EXPECT_EQ(halvex::get_msgid(refused.message()), "Device not in list. Invalid calibration.");
    }
    // Asking by an id that no device has ends in the same exception type as asking by a position
    // out of range.
    EXPECT_THROW(context->get_isOnline("C"), halvex::common::exception_invalid_state);
}

TEST_F(ContextConstruction, OfTwoPrimariesTheLowerIdGetsTheCallback)
{
    halvex::test::scoped_recording_sink sink;
    // B stands first in the calibration, so the outcome below shows that the id decides between
    // two primaries and not the order of the elements.
    const auto context = context_of(test_device_element("B", true) + test_device_element("A", true), "A");
    // Once for the context's own map, once for the time synchronizer's.
    EXPECT_EQ(times_logged(sink, "Multiple Primary devices found on init"), 2u);
    EXPECT_TRUE(control_for("A")->has_callback());
    EXPECT_FALSE(control_for("B")->has_callback());
    EXPECT_EQ(primary_id(*context), "A");
}

TEST_F(ContextConstruction, HardwareStateIsNotReadyUntilInitialized)
{
    control_for("A")->set_answer("set_TriggerMode", answer::never);  // the start mode's script never ends
    const auto context = context_of(test_device_element("A", true), "A");
    // Waiting for the call makes sure the mode script is really at work. Without it the checks
    // below could pass merely because the initialization had not begun.
    ASSERT_TRUE(control_for("A")->wait_for_calls("set_TriggerMode", 1));
    EXPECT_FALSE(context->get_isInitialized());
    EXPECT_EQ(context->get_hardware_state(), 0u);
}

// One row of the table: which of the two devices is available and the hardware state expected from
// that.
struct Availability {
    const char* name;
    bool primary_available;
    bool secondary_available;
    // 2 when both devices are available, 1 when only the primary is, 0 without the primary,
    // whatever the secondary does.
    std::uint8_t state;
};

class HardwareState : public ContextConstruction, public ::testing::WithParamInterface<Availability> {};

TEST_P(HardwareState, FollowsTheAvailabilityOfPrimaryAndSecondary)
{
    const auto context = initialized_context(test_device_element("P", true) + test_device_element("S", false), "P");
    // Availability changes only after the context is initialized, so a state of 0 here comes from
    // the devices and not from an unfinished initialization.
    control_for("P")->set_available(GetParam().primary_available);
    control_for("S")->set_available(GetParam().secondary_available);
    EXPECT_EQ(context->get_hardware_state(), GetParam().state);
    // The online query looks at one device alone: in the row "primary_unavailable" S is online
    // although the overall state is 0.
    EXPECT_EQ(context->get_isOnline("S"), GetParam().secondary_available);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Devices, HardwareState,
                         ::testing::Values(Availability{"all_available", true, true, 2},
                                           Availability{"secondary_unavailable", true, false, 1},
                                           Availability{"primary_unavailable", false, true, 0},
                                           Availability{"none_available", false, false, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// Runs the call and returns the message id of its invalid-argument exception, or "accepted" if it
// returns normally. Exceptions of other types pass through and fail the calling test.
std::string refusal_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const halvex::common::exception_invalid_argument& refused) {
        return halvex::get_msgid(refused.message());
    }
    return "accepted";
}

TEST_F(ContextConstruction, CameraPropertiesOfANonCameraAreRefused)
{
    const auto context = initialized_context(test_device_element("D", true, "kind=\"device\""), "D");
    EXPECT_EQ(refusal_of([&] { context->get_gain("D"); }), "Property 'get_gain' not supported for this device node.");
    EXPECT_EQ(refusal_of([&] { context->get_integration_time_multiplier("D"); }),
              "Property 'get_integration_time_multiplier' not supported for this device node.");
    // For the two pixel format queries only the refusal itself is checked, not its wording.
    EXPECT_NE(refusal_of([&] { context->get_pixel_format("D"); }), "accepted");
    EXPECT_NE(refusal_of([&] { context->get_available_pixel_formats("D"); }), "accepted");
    EXPECT_EQ(refusal_of([&] { context->set_gain("D", 2.0); }),
              "Property 'set_gain' not supported for this device node.");
    EXPECT_EQ(refusal_of([&] { context->set_pixel_format("D", "Mono8"); }),
              "Property 'set_pixel_format' not supported for this device node.");
    EXPECT_EQ(refusal_of([&] { context->set_integration_time_multiplier("D", 2.0); }),
              "Property 'set_integration_time_multiplier' not supported for this device node.");
    // The refused gain never reached the device: the check comes before the command is sent.
    EXPECT_TRUE(control_for("D")->values_of("set_Gain").empty());

    // The queries every device answers; a device without queues of its own holds the frame in hand.
    EXPECT_EQ(context->get_driver_queue_size("D"), 1u);
    EXPECT_EQ(context->get_hardware_queue_size("D"), 1u);
    EXPECT_EQ(context->get_driver_queue_used("D"), 0u);
    EXPECT_EQ(context->get_hardware_queue_used("D"), 0u);
    EXPECT_EQ(context->get_temperature("D"), 36.5);
    EXPECT_EQ(context->get_bandwidth("D"), 7u);
    // Node switching is open to devices that are not cameras; node number and flag arrive at the
    // device as one recorded call.
    context->enable_node("D", 3, true);
    EXPECT_EQ(control_for("D")->values_of("setNode"), std::vector<std::string>{"3 true"});
}

TEST_F(ContextConstruction, CameraPropertiesOfACameraAreItsOwn)
{
    const auto context = initialized_context(test_device_element("C", true), "C");
    EXPECT_EQ(context->get_gain("C"), 2.5);
    EXPECT_EQ(context->get_integration_time_multiplier("C"), 1.5);
    EXPECT_EQ(context->get_pixel_format("C"), "Mono12");
    EXPECT_EQ(context->get_available_pixel_formats("C"), (std::vector<std::string>{"Mono8", "Mono12"}));
    // Taking the future's result waits for the device's answer, so the recorded gain can be read
    // right afterwards.
    EXPECT_EQ(context->set_gain("C", 4.0).get(), halvex::common::relayed_types::update_status::done);
    // The device records numbers as std::to_string writes them, here "4.000000".
    EXPECT_EQ(control_for("C")->values_of("set_Gain"), std::vector<std::string>{std::to_string(4.0)});
}

TEST_F(ContextConstruction, OperatingModeWithoutNameIsRefusedBeforeAnythingChanges)
{
    const auto context = initialized_context(test_device_element("A", true), "A");
    // The cast makes a value that has no mode name, so the request is refused at the call and not
    // through a returned future.
    EXPECT_THROW(context->set_operation_mode(static_cast<halvex::data::OperatingMode::OperatingMode>(9)),
                 halvex::common::exception_invalid_argument);
    EXPECT_EQ(context->get_operation_mode(), halvex::data::OperatingMode::Software);
    // Without an argument the capabilities are those of the current mode, so this lookup would
    // suffer if the nameless mode had been stored.
    EXPECT_NO_THROW(context->get_capabilities());
}

TEST_F(ContextConstruction, SessionInformationIsReplacedWhole)
{
    const auto context = context_of(test_device_element("A", true), "A");
    // All three values differ from the starting ones ("Auto", 0, 0), so a field left behind would
    // show.
    context->set_session_info({"Field", 7, 42});
    const auto info = context->get_session_info();
    EXPECT_EQ(info.name, "Field");
    EXPECT_EQ(info.video_no, 7u);
    EXPECT_EQ(info.sequence_no, 42u);
}
}  // namespace

namespace {
/// A scheduler name the scheduler table lacks for one thread role; read at the first context of the process.
void use_unknown_scheduler(const std::string& key)
{
    halvex::common::settings_file::instance("").force_property(key, "SCHED_NONE");
}

// A suite of its own, which lets a filter run it in a process where no other context has already
// read the scheduler names.
class DataHandlerScheduler : public ContextTest {};

TEST_F(DataHandlerScheduler, UnknownNameRefusesConstructionAndLeavesNoThread)
{
    use_unknown_scheduler("high_priority_processing_thread_scheduler");
    const auto calibration = make_calibration(calibration_with(test_device_element("A", true), "A"));
    ASSERT_EQ(calibration->get_devices().size(), 1u);
    const auto before = thread_count();
    // The variable needs its name: "AcquisitionContext(calibration);" as a statement would declare
    // a new variable called calibration and not pass the existing one.
    EXPECT_THROW(AcquisitionContext context(calibration), std::out_of_range);
    EXPECT_EQ(thread_count(), before);
    // The device belongs to the calibration and outlives the failed context, so a callback left on
    // it would point to an object that no longer exists.
    EXPECT_FALSE(control_for("A")->has_callback());
}

class DeviceCommunicationScheduler : public ContextTest {};

// Here the unknown name does not stop the constructor. The initialization fails later and shows
// only in the log and in the state.
TEST_F(DeviceCommunicationScheduler, UnknownNameLeavesTheContextUninitializedButSettable)
{
    use_unknown_scheduler("device_communication_thread_scheduler");
    halvex::test::scoped_recording_sink sink;
    const auto context = context_of(test_device_element("A", true), "A");
    // The initialization runs on its own thread, so its failure has to be waited for.
    ASSERT_TRUE(eventually([&] { return logged(sink, "Acquisition context initialization failed."); }));
    EXPECT_FALSE(context->get_isInitialized());
    EXPECT_EQ(context->get_hardware_state(), 0u);
    // The update thread keeps the scheduling it inherited and still answers.
    EXPECT_EQ(context->set_fps(4).get(), halvex::common::relayed_types::update_status::done);
    EXPECT_TRUE(logged(sink, "Could not set the scheduling of a device update thread."));
}
}  // namespace

namespace {
TEST_F(ContextConstruction, NegativeWaitTimeFactorIsReportedAndKept)
{
    halvex::test::scoped_recording_sink sink;
    halvex::common::settings_file::instance("").force_property("wait_time_integration_time_factor", "-1");
    const auto context = context_of(test_device_element("A", true), "A");
    EXPECT_TRUE(logged(sink, "Wait time factor wait_time_integration_time_factor is negative."));
    // Unlike a negative queue length, a negative factor is only reported; -1 stays in use and is
    // not replaced by a default.
    EXPECT_EQ(wait_times_of(*context).integration_time_factor, -1.0);
    EXPECT_EQ(wait_times_of(*context).integration_time_offset, 0.0);
}

TEST_F(ContextConstruction, PrimaryFramesAreDiscardedUntilInitialized)
{
    halvex::test::scoped_recording_sink sink;
    control_for("A")->set_answer("set_TriggerMode", answer::never);
    const auto context = context_of(test_device_element("A", true), "A");
    ASSERT_TRUE(control_for("A")->wait_for_calls("set_TriggerMode", 1));
    // The first script is held at the trigger mode, so frame 1 arrives before initialization and
    // has to be dropped.
    ASSERT_TRUE(control_for("A")->announce(1, 10.0));
    EXPECT_TRUE(logged(sink, "discarded trigger"));

    control_for("A")->set_answer("set_TriggerMode", answer::done);
    // The changed answer serves this second run, which completes the initialization while the
    // first run's call is still held.
    run_mode_script(*context, halvex::data::OperatingMode::Software);
    ASSERT_TRUE(eventually([&] { return context->get_isInitialized(); }));
    // The first run still waits for its device; triggers pass once no script is at work any more.
    control_for("A")->answer_held("set_TriggerMode");
    ASSERT_TRUE(eventually([&] { return !discarding_triggers(*context); }));
    ASSERT_TRUE(control_for("A")->announce(2, 10.0));
    // Still the one entry from frame 1: frame 2 got through.
    EXPECT_EQ(times_logged(sink, "discarded trigger"), 1u);
    EXPECT_TRUE(logged(sink, "primary device has image available: trigger id 2"));
}
}  // namespace
