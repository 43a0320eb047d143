// The device-wide settings of a live context over scriptable devices: what the state keeps, what the devices are
// asked, and how the returned future is answered (by the update thread, at once, overwritten, or with failures).
#include <halvex/acquisition/acquisition_context.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <halvex/acquisition/auto_exposure_calculator.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/test/recording_sink.hpp>

#include "context_access.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
using halvex::acquisition::AutoExposureCalculator;
using status = halvex::common::relayed_types::update_status;

/// What a row sees: the context, its log, and how often the auto-exposure reference time was reset.
struct setting_scene {
    // Reference to the context owned by the running test; the scene must not outlive it.
    AcquisitionContext& context;
    // Installed before the context was built, so it also holds the records of construction and
    // initialization. Rows that expect silence therefore compare record counts.
    const halvex::test::scoped_recording_sink& log;
    // Shared with the clock function inside the calculator, so the counter stays valid whichever
    // of the two goes first.
    std::shared_ptr<std::atomic<int>> reference_resets;
};

// One row of the table: the devices, what they are told to answer, and a function that both
// changes a setting and checks the result.
struct SettingCase {
    const char* name;
    std::string devices;            // primary "A" first
    // May be empty. Answers given here also apply while the context initializes, so a row must not
    // block a call its start depends on.
    std::function<void()> prepare;  // answers of the devices, before the context exists
    std::function<void(setting_scene&)> act_and_check;
};

class ContextSettings : public ContextTest, public ::testing::WithParamInterface<SettingCase> {};

/// Counts the readings of the calculator's clock after construction: each is a reset of the reference time.
std::shared_ptr<std::atomic<int>> count_reference_resets(AcquisitionContext& context)
{
    // Atomic because the clock may be read on a thread other than the test's. The construction
    // takes the count from -1 to 0, and a first reset makes it 1.
    auto readings = std::make_shared<std::atomic<int>>(-1);  // the constructor's first reading is no reset
    // Swapped in on the finished context, so clock readings of the calculator it had before are
    // not counted. The metrics function returns empty metrics because the rows look only at the
    // clock.
    replace_auto_exposure(context, std::make_shared<AutoExposureCalculator>(
                                       [](const auto&) { return halvex::data::AutoExposureMetrics{}; },
                                       [readings] {
                                           ++*readings;
                                           return AutoExposureCalculator::system_now();
                                       }));
    return readings;
}

TEST_P(ContextSettings, StateDevicesAndAnswer)
{
    // A row's nullptr becomes an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (GetParam().prepare) {
        GetParam().prepare();
    }
    halvex::test::scoped_recording_sink sink;
    const auto context = initialized_context(GetParam().devices, "A");
    ASSERT_TRUE(context->get_isInitialized());
    // The counter starts after initialization, so settings made by the start scripts do not show
    // up as resets.
    setting_scene scene{*context, sink, count_reference_resets(*context)};
    GetParam().act_and_check(scene);
}

const std::string camera_a = test_device_element("A", true);
// B is a secondary camera, for rows in which the answers of several devices have to be combined
// into one.
const std::string two_cameras = test_device_element("A", true) + test_device_element("B", false);

// Checks an answer that may come later from the update thread. A failed assertion leaves only this
// helper, so the calling row goes on with its remaining checks.
void expect_answer(const AcquisitionContext::status_future& future, status expected)
{
    // The bounded wait turns an answer that never comes into a failure; get() alone would block
    // forever.
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(future.get(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContextSettings,
    ::testing::Values(
        SettingCase{"fps_below_limit", camera_a, nullptr,
                    [](setting_scene& s) {
                        // 0.001 is raised to the lower limit of 0.01, and the raised rate is what
                        // both the getter and the device see.
                        expect_answer(s.context.set_fps(0.001), status::done);
                        EXPECT_EQ(s.context.get_fps(), 0.01);
                        EXPECT_EQ(auto_exposure_max_time(s.context), 500.0);  // 90000, clamped
                        // Only the last call counts, as the device may have been given a rate
                        // before this one.
                        EXPECT_EQ(control_for("A")->values_of("set_FPS").back(), text_of(0.01));
                    }},
        SettingCase{"fps_10", camera_a, nullptr,
                    [](setting_scene& s) {
                        expect_answer(s.context.set_fps(10), status::done);
                        // At 10 fps a frame lasts 100 ms and the exposure may use nine tenths of
                        // it, 90 ms, which is below the 500 ms ceiling.
                        EXPECT_DOUBLE_EQ(auto_exposure_max_time(s.context), 90.0);
                    }},
        SettingCase{"fps_1", camera_a, nullptr,
                    [](setting_scene& s) {
                        expect_answer(s.context.set_fps(1), status::done);
                        // At 1 fps nine tenths of the frame would be 900 ms, so the ceiling of 500
                        // ms applies.
                        EXPECT_EQ(auto_exposure_max_time(s.context), 500.0);
                    }},
        SettingCase{"integration_time_0", camera_a, nullptr,
                    [](setting_scene& s) {
                        // Zero is raised to 0.01 before it is stored and sent. The change resets
                        // the reference time once, also when the value was adjusted.
                        expect_answer(s.context.set_integration_time(0), status::done);
                        EXPECT_EQ(s.context.get_integration_time(), 0.01);
                        EXPECT_EQ(control_for("A")->values_of("set_IntegrationTime").back(), text_of(0.01));
                        EXPECT_EQ(s.reference_resets->load(), 1);
                    }},
        SettingCase{"average_0", camera_a, nullptr,
                    [](setting_scene& s) {
                        // The averaging count is kept as given, zero included, unlike the frame
                        // rate and the integration time. No device has to answer, so the future is
                        // ready on return.
                        const auto future = s.context.set_average(0);
                        EXPECT_TRUE(ready(future));
                        EXPECT_EQ(future.get(), status::done);
                        EXPECT_EQ(s.context.get_average(), 0u);
                        EXPECT_TRUE(logged(s.log, "averaging changed to: 0"));
                        EXPECT_EQ(s.reference_resets->load(), 1);
                    }},
        SettingCase{"auto_exposure_resets_reference_when_switched_on_only", camera_a, nullptr,
                    [](setting_scene& s) {
                        // Switching off what is already off is answered but leaves the reference
                        // time alone.
                        EXPECT_TRUE(ready(s.context.set_auto_exp(false)));
                        EXPECT_EQ(s.reference_resets->load(), 0);
                        EXPECT_TRUE(ready(s.context.auto_exp_start()));
                        EXPECT_TRUE(s.context.get_auto_exp());
                        EXPECT_EQ(s.reference_resets->load(), 1);
                        // Cancelling clears the flag without another reset, so the count stays at
                        // the 1 from the start.
                        EXPECT_EQ(s.context.auto_exp_cancel().get(), status::done);
                        EXPECT_FALSE(s.context.get_auto_exp());
                        EXPECT_EQ(s.reference_resets->load(), 1);
                    }},
        SettingCase{"running_is_answered_at_once", camera_a, nullptr,
                    [](setting_scene& s) {
                        // Sets only the flag in the context's state; the device gets no set_Run,
                        // as the last check shows.
                        const auto future = s.context.set_running(true);
                        EXPECT_TRUE(ready(future));
                        EXPECT_EQ(future.get(), status::done);
                        EXPECT_TRUE(s.context.get_running());
                        EXPECT_TRUE(control_for("A")->values_of("set_Run").empty());
                    }},
        SettingCase{"continuous_in_software_is_refused_without_a_trace", camera_a, nullptr,
                    [](setting_scene& s) {
                        // Makes the running flag true first, so that a refused continuous(false)
                        // that had still cleared it would be noticed.
                        s.context.set_running(true);
                        const auto records_before = s.log.records().size();
                        // The call itself returns normally; the refusal travels in the future and
                        // is thrown by get().
                        const auto future = s.context.continuous(false);
                        EXPECT_THROW(future.get(), halvex::common::exception_invalid_state);
                        EXPECT_EQ(s.log.records().size(), records_before);
                        EXPECT_TRUE(s.context.get_running());
                        EXPECT_TRUE(control_for("A")->values_of("set_Run").empty());
                    }},
        SettingCase{"abort_in_software_stops_every_device", two_cameras, nullptr,
                    [](setting_scene& s) {
                        // This call sends nothing to the devices, so the single "false" each of
                        // them records below comes from abort().
                        s.context.set_running(true);
                        expect_answer(s.context.abort(), status::done);
                        EXPECT_FALSE(s.context.get_running());
                        EXPECT_EQ(control_for("A")->values_of("set_Run"), std::vector<std::string>{"false"});
                        EXPECT_EQ(control_for("B")->values_of("set_Run"), std::vector<std::string>{"false"});
                    }},
        SettingCase{"second_binning_overwrites_the_unanswered_first", camera_a,
                    [] { control_for("A")->set_answer("set_binning", answer::never); },
                    [](setting_scene& s) {
                        // The device never answers, so the first request is still open when the
                        // second arrives. The second takes its place and answers it as
                        // overwritten, then stays open itself, while the state already holds the
                        // newer value.
                        const auto first = s.context.set_binning(true);
                        const auto second = s.context.set_binning(false);
                        ASSERT_TRUE(ready(first));
                        EXPECT_EQ(first.get(), status::overwritten);
                        EXPECT_FALSE(ready(second));
                        EXPECT_FALSE(s.context.get_binning());
                    }},
        SettingCase{"camera_settings_with_only_a_non_camera", test_device_element("A", true, "kind=\"device\""),
                    nullptr,
                    [](setting_scene& s) {
                        // With no camera to ask, the request still ends as done and the state
                        // keeps the value; the device that is not a camera is left out.
                        expect_answer(s.context.set_integration_time(5), status::done);
                        expect_answer(s.context.set_binning(true), status::done);
                        EXPECT_TRUE(s.context.get_binning());
                        EXPECT_TRUE(control_for("A")->values_of("set_IntegrationTime").empty());
                        EXPECT_TRUE(control_for("A")->values_of("set_binning").empty());
                    }},
        SettingCase{"one_of_two_devices_failing", two_cameras,
                    [] { control_for("B")->set_answer("set_FPS", answer::failure); },
                    [](setting_scene& s) {
                        // Read before the request, because the rate to be kept is whatever the
                        // initialization left in force.
                        const double in_force = s.context.get_fps();
                        const auto future = s.context.set_fps(7);
                        try {
                            // Throws once the devices have answered, with one inner exception for
                            // each that failed: here B's alone, since A succeeded.
                            future.get();
                            FAIL() << "the failure of B was not reported";
                        } catch (const halvex::common::exception_vector& failures) {
                            ASSERT_EQ(failures.inner().size(), 1u);
                            // The inner entries are exception pointers, so the original type shows
                            // only after rethrowing.
                            EXPECT_THROW(std::rethrow_exception(failures.inner().front()), std::runtime_error);
                        }
                        // Refused, the rate is not in force: the getter reads the rate before it.
                        EXPECT_EQ(s.context.get_fps(), in_force);
                        // A was given the new rate as well; a failure of one device does not keep
                        // the request from the other.
                        EXPECT_EQ(control_for("A")->values_of("set_FPS").back(), text_of(7.0));
                    }},
        SettingCase{"device_answering_overwritten", two_cameras,
                    [] { control_for("B")->set_answer("set_IntegrationTime", answer::overwritten); },
                    [](setting_scene& s) { expect_answer(s.context.set_integration_time(20), status::overwritten); }}),
    [](const auto& row) { return std::string(row.param.name); });

// Kept apart from the table because its test destroys the context itself, which the rows only
// borrow.
class ContextSettingsEnd : public ContextTest {};

TEST_F(ContextSettingsEnd, UpdateThreadEndsWithTheContextWhileADeviceNeverAnswers)
{
    control_for("A")->set_answer("set_FPS", answer::never);
    auto context = initialized_context(camera_a, "A");
    const auto future = context->set_fps(3);
    // Makes sure the request has reached the device, so the context is destroyed while an answer
    // is really outstanding.
    ASSERT_TRUE(control_for("A")->wait_for_calls("set_FPS", 1));
    context.reset();
    // Unanswered by the thread; once it has ended and let go of the state, the promise breaks.
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_THROW(future.get(), std::future_error);
    // The promise can break slightly before the thread is gone, so the end of the threads is
    // polled for and not checked once.
    EXPECT_TRUE(eventually(no_context_thread_running));
}
}  // namespace
