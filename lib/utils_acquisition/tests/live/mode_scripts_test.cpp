// Operating-mode scripts of a live context over a scriptable camera "A": each row gives the scripts of some modes,
// switches into one of them and checks the script's answer and its effects.
#include <halvex/acquisition/acquisition_context.hpp>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/test/recording_sink.hpp>

#include "context_access.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
using status = halvex::common::relayed_types::update_status;
namespace modes = halvex::data::OperatingMode;

struct script_scene {
    // A reference to the test's own pointer, not a copy: a row can reset it and so end the context
    // in the middle of its checks. A copy here would keep the context alive.
    std::shared_ptr<AcquisitionContext>& context;
    const halvex::test::scoped_recording_sink& log;
};

struct ScriptCase {
    const char* name;
    // A mode listed with an empty string still gets a script, one without commands.
    std::map<std::string, std::string> scripts;  // mode name to its commands
    std::function<void()> prepare;               // answers of "A", before the context exists
    std::function<void(script_scene&)> act_and_check;
};

// Takes the fixture and the parameter interface separately, since ContextTest brings its own test
// base class and TestWithParam would add a second one.
class ModeScripts : public ContextTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ModeScripts, AnswerAndEffects)
{
    // Must come before the context is made: its start already talks to the camera, and a held or
    // failing answer has to be in place by then.
    if (GetParam().prepare) {
        GetParam().prepare();
    }
    // The calibration is built up as text: first the camera, then one script after another, each
    // call working on the result of the one before.
    std::string calibration = calibration_with(test_device_element("A", true), "A");
    for (const auto& [mode, commands] : GetParam().scripts) {
        calibration = with_mode_script(calibration, mode, commands);
    }
    // Declared before the context so that it records the messages of the start too, and is
    // destroyed after the context, which may still log while it ends.
    halvex::test::scoped_recording_sink sink;
    auto context = std::make_shared<AcquisitionContext>(make_calibration(calibration));
    // Initialization goes on after the constructor has returned. A row that began earlier would
    // mix its own calls and log entries with those of the start.
    ASSERT_TRUE(eventually([&] { return context->get_isInitialized(); }));
    script_scene scene{context, sink};
    GetParam().act_and_check(scene);
}

/// The script's answer, waited for.
status run(AcquisitionContext& context, modes::OperatingMode mode)
{
    // Waits up to 20 seconds before reading the answer. The check is an EXPECT because
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value. A script that
    // failed throws from get() here, so rows that expect failures use failures_of instead.
    const auto future = context.set_operation_mode(mode);
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
}

/// The failures of a script that must fail.
std::vector<std::exception_ptr> failures_of(AcquisitionContext& context, modes::OperatingMode mode)
{
    // The failures of single commands arrive together in one exception_vector, and the caller gets
    // its inner exceptions to count and inspect. An exception of another type passes through and
    // fails the test by itself.
    const auto future = context.set_operation_mode(mode);
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    try {
        future.get();
    } catch (const halvex::common::exception_vector& failures) {
        return failures.inner();
    }
    // Reached when get() returned normally. The empty list then also fails the caller's ASSERT on
    // the size, before it touches front().
    ADD_FAILURE() << "the script did not fail";
    return {};
}

// Gives the exception's text just when it is an Exception or derived from it, and "other failure"
// otherwise, so one string comparison checks both type and text.
template <class Exception>
std::string text_of_failure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& caught) {
        return caught.what();
    } catch (...) {
    }
    return "other failure";
}

// Each row starts with a fresh context. The row's name becomes part of the test's name, so names
// must stay unique within the table.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeScripts,
    ::testing::Values(
        ScriptCase{"empty_script",
                   {{"External", ""}},
                   nullptr,
                   [](script_scene& s) {
                       // Moves the limit away from 500 first, so that finding 500 after the switch
                       // proves the switch set it again, even though the script holds no command.
                       set_auto_exposure_max_time(*s.context, 100.0);
                       // The start may already have logged this preparation, so it is counted
                       // beforehand; exactly one more must follow from the switch.
                       const auto prepared = times_logged(s.log, "AcquisitionContext - initDataHandler A -> 1");
                       EXPECT_EQ(run(*s.context, modes::External), status::done);
                       EXPECT_EQ(s.context->get_operation_mode(), modes::External);
                       EXPECT_EQ(auto_exposure_max_time(*s.context), 500.0);
                       EXPECT_EQ(times_logged(s.log, "AcquisitionContext - initDataHandler A -> 1"), prepared + 1);
                   }},
        ScriptCase{"mode_without_script",
                   {{"External", ""}},
                   nullptr,
                   [](script_scene& s) { EXPECT_EQ(run(*s.context, modes::External), status::done); }},
        // Switched to, the devices would keep the previous mode's set-up while the context claimed another.
        ScriptCase{"mode_the_calibration_lacks",
                   {{"External", ""}},
                   nullptr,
                   [](script_scene& s) {
                       const auto before = s.context->get_operation_mode();
                       try {
                           // The refusal is thrown by the call itself and not handed over through
                           // the future, so reaching the next statement already means the mode was
                           // accepted.
                           s.context->set_operation_mode(modes::Changing);
                           ADD_FAILURE() << "a mode the calibration lacks was taken";
                       } catch (const halvex::common::exception_invalid_argument& refusal) {
                           EXPECT_EQ(halvex::get_msgid(refusal.message()),
                                     "The calibration '/calibrations/test/init.xml' offers no operating mode "
                                     "'Changing'.");
                       }
                       // A refused switch leaves the context in its earlier mode and does not stop
                       // at Changing.
                       EXPECT_EQ(s.context->get_operation_mode(), before);
                   }},
        ScriptCase{"unknown_command",
                   {{"External", "<frobnicate value=\"1\"/>"}},
                   nullptr,
                   [](script_scene& s) {
                       // An unknown command counts as no failure: the script is answered with done
                       // and leaves just a warning behind.
                       EXPECT_EQ(run(*s.context, modes::External), status::done);
                       const std::string warning =
                           "Unknown script command 'frobnicate' in calibration '/calibrations/test/init.xml'; it is "
                           "ignored.";
                       // Compares the whole list of warnings, so a second warning from anywhere,
                       // the start included, fails the row as well.
                       EXPECT_EQ(texts_at(s.log, halvex::common::level::warning), std::vector<std::string>{warning});
                   }},
        ScriptCase{"unreadable_frame_rate",
                   {{"External", "<acquisition_setFPS value=\"abc\"/><acquisition_setAveraging value=\"3\"/>"}},
                   nullptr,
                   [](script_scene& s) {
                       const auto failures = failures_of(*s.context, modes::External);
                       ASSERT_EQ(failures.size(), 1u);
                       // The bare text "stod" is what the GNU standard library puts into the
                       // exception of std::stod for input without a number; other standard
                       // libraries word it differently.
                       EXPECT_EQ(text_of_failure<std::invalid_argument>(failures.front()), "stod");
                       EXPECT_TRUE(logged(s.log, "Exception while executing script. Inner exception: 'stod'."));
                       EXPECT_EQ(s.context->get_average(), 3u);  // the later command still ran
                       // The rate is still the one from before the script, because the value
                       // failed to parse before it could be set.
                       EXPECT_EQ(s.context->get_fps(), 1.0);
                   }},
        ScriptCase{"auto_exposure_True_is_off",
                   {{"External", "<acquisition_setAutoExposure value=\"true\"/>"
                                 "<acquisition_setAutoExposure value=\"True\"/>"}},
                   nullptr,
                   [](script_scene& s) {
                       // The script first sends "true". Were "True" merely ignored, auto exposure
                       // would stay on; finding it off shows the second command was taken as a
                       // request to turn it off.
                       EXPECT_EQ(run(*s.context, modes::External), status::done);
                       EXPECT_FALSE(s.context->get_auto_exp());
                   }},
        ScriptCase{"auto_exposure_1_is_off",
                   {{"External", "<acquisition_setAutoExposure value=\"true\"/>"
                                 "<acquisition_setAutoExposure value=\"1\"/>"}},
                   nullptr,
                   [](script_scene& s) {
                       // The same order as in the row before: "1" follows "true" and has to undo
                       // it, so it is read as off and not as another way to write on.
                       EXPECT_EQ(run(*s.context, modes::External), status::done);
                       EXPECT_FALSE(s.context->get_auto_exp());
                   }},
        ScriptCase{"device_command_without_device_id",
                   {{"External", "<acquisition_setGain value=\"2\"/>"}},
                   nullptr,
                   [](script_scene& s) {
                       const auto failures = failures_of(*s.context, modes::External);
                       ASSERT_EQ(failures.size(), 1u);
                       EXPECT_EQ(text_of_failure<halvex::common::exception_invalid_state>(failures.front()),
                                 "invalid state exception");
                       // The command must not fall back on the only camera there is: without a
                       // deviceID, "A" sees no call at all.
                       EXPECT_TRUE(control_for("A")->values_of("set_Gain").empty());
                   }},
        ScriptCase{"device_commands",
                   {{"External", "<acquisition_setGain deviceID=\"A\" value=\"2.5\"/>"
                                 "<acquisition_setPixelFormat deviceID=\"A\" value=\"Mono8\"/>"
                                 "<acquisition_setIntegrationTimeMultiplier deviceID=\"A\" value=\"3\"/>"
                                 "<acquisition_setAutoExposureCompensation value=\"0.7\"/>"
                                 "<acquisition_setAutoExposureCompensationFactory value=\"1.2\"/>"}},
                   nullptr,
                   [](script_scene& s) {
                       EXPECT_EQ(run(*s.context, modes::External), status::done);
                       // The control keeps the values it received as text, so the expected number
                       // goes through text_of to be written the same way.
                       EXPECT_EQ(control_for("A")->values_of("set_Gain"), std::vector<std::string>{text_of(2.5)});
                       EXPECT_EQ(control_for("A")->values_of("set_pixelFormat"), std::vector<std::string>{"Mono8"});
                       EXPECT_EQ(control_for("A")->values_of("set_IntegrationTimeFacts"),
                                 std::vector<std::string>{text_of(3.0)});
                       // The two compensation commands feed separate settings; the different
                       // values 0.7 and 1.2 would reveal one overwriting the other.
                       EXPECT_EQ(s.context->get_auto_exp_comp(), 0.7);
                       EXPECT_EQ(s.context->get_auto_exp_comp_2(), 1.2);
                   }},
        ScriptCase{"negative_averaging",
                   {{"External", "<acquisition_setAveraging value=\"-1\"/>"}},
                   nullptr,
                   [](script_scene& s) {
                       const auto failures = failures_of(*s.context, modes::External);
                       ASSERT_EQ(failures.size(), 1u);
                       EXPECT_EQ(text_of_failure<halvex::common::exception_invalid_value>(failures.front()),
                                 "invalid value exception");
                       // The value is refused before it is stored: -1 neither wraps to a huge
                       // unsigned count nor replaces the 1 that was there.
                       EXPECT_EQ(s.context->get_average(), 1u);
                   }},
        ScriptCase{"unknown_nested_mode",
                   {{"External", "<operation_setMode value=\"Sideways\"/>"}},
                   nullptr,
                   [](script_scene& s) {
                       const auto failures = failures_of(*s.context, modes::External);
                       ASSERT_EQ(failures.size(), 1u);
                       // The name "Sideways" is looked up with at(), whose out_of_range carries
                       // this text in the GNU standard library. The failure belongs to the nested
                       // command, so it comes back in the outer script's list.
                       EXPECT_EQ(text_of_failure<std::out_of_range>(failures.front()), "map::at");
                   }},
        ScriptCase{"nested_mode_runs_to_completion_first",
                   {{"Internal", "<operation_setMode value=\"External\"/>"
                                 "<acquisition_setTriggerMode deviceID=\"A\" value=\"Free\"/>"},
                    {"External", "<acquisition_setTriggerMode deviceID=\"A\" value=\"External\"/>"}},
                   nullptr,
                   [](script_scene& s) {
                       // The nested switch answers the outer request at once; the outer script goes on after it.
                       EXPECT_EQ(run(*s.context, modes::Internal), status::overwritten);
                       // The outer future was answered early, so it does not tell when the outer
                       // script has ended; the third call does. "Software" was sent before this
                       // switch, "External" comes from the nested script and "Free" from the
                       // command after it.
                       ASSERT_TRUE(control_for("A")->wait_for_calls("set_TriggerMode", 3));
                       EXPECT_EQ(control_for("A")->values_of("set_TriggerMode"),
                                 (std::vector<std::string>{"Software", "External", "Free"}));
                       // The nested switch decides the mode, although the outer Internal script
                       // finished later.
                       EXPECT_EQ(s.context->get_operation_mode(), modes::External);
                   }},
        ScriptCase{"internal_limits_auto_exposure_to_half_the_frame_period",
                   {{"Internal", ""}},
                   nullptr,
                   [](script_scene& s) {
                       // Waited for, because the limit is worked out from the frame rate: 20
                       // frames per second make a period of 50 ms, and half of that is the 25 ms
                       // expected below.
                       s.context->set_fps(20).wait();
                       EXPECT_EQ(run(*s.context, modes::Internal), status::done);
                       EXPECT_DOUBLE_EQ(auto_exposure_max_time(*s.context), 25.0);
                       // Leaving Internal must lift the limit again, or the short time would carry
                       // over into a mode that does not need it.
                       EXPECT_EQ(run(*s.context, modes::Software), status::done);
                       EXPECT_EQ(auto_exposure_max_time(*s.context), 500.0);
                   }},
        ScriptCase{"stop_while_a_command_is_pending",
                   {{"External", "<acquisition_setGain deviceID=\"A\" value=\"2\"/>"
                                 "<acquisition_setAveraging value=\"9\"/>"}},
                   [] { control_for("A")->set_answer("set_Gain", answer::never); },
                   [](script_scene& s) {
                       const auto future = s.context->set_operation_mode(modes::External);
                       // Makes sure the runner is inside the unanswered command before the context
                       // goes away; otherwise the stop might come before the script had begun.
                       ASSERT_TRUE(control_for("A")->wait_for_calls("set_Gain", 1));
                       s.context.reset();  // returns only once the runner has ended
                       ASSERT_TRUE(ready(future));
                       // The promise was given up without a value, which makes the future ready
                       // and lets get() throw a future_error. A caller waiting on it is released
                       // and does not hang.
                       EXPECT_THROW(future.get(), std::future_error);  // never answered by the runner
                       // After the stop the runner must not go on to the next command, even though
                       // the pending one has ended.
                       EXPECT_FALSE(logged(s.log, "Executing command acquisition_setAveraging"));
                   }},
        ScriptCase{"unexpected_failure_still_answers_the_script",
                   {{"External", ""}},
                   nullptr,
                   [](script_scene& s) {
                       // Set in the row and not in prepare, since the start prepares the data
                       // handler as well and would already run into the failure there.
                       control_for("A")->set_trigger_id_failure(true);  // the data handler cannot be prepared
                       const auto future = s.context->set_operation_mode(modes::External);
                       ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
                       // This failure comes from outside the script's commands and arrives as it
                       // was thrown, so it is caught by its own type and not through failures_of.
                       EXPECT_THROW(future.get(), std::runtime_error);
                       EXPECT_TRUE(logged(s.log, "Unexpected failure in a script runner."));
                   }},
        ScriptCase{"triggers_during_a_script_are_discarded",
                   {{"External", "<acquisition_setGain deviceID=\"A\" value=\"2\"/>"}},
                   [] { control_for("A")->set_answer("set_Gain", answer::never); },
                   [](script_scene& s) {
                       const auto future = s.context->set_operation_mode(modes::External);
                       // The unanswered gain command holds the script open, so the trigger
                       // announced next is certain to fall within it.
                       ASSERT_TRUE(control_for("A")->wait_for_calls("set_Gain", 1));
                       ASSERT_TRUE(control_for("A")->announce(5, 10.0));
                       EXPECT_TRUE(logged(s.log, "discarded trigger"));
                       // Together with the log entry this shows that the trigger was dropped and
                       // not kept for after the script.
                       EXPECT_TRUE(trigger_queue_empty(*s.context));
                   }}),
    [](const auto& row) { return std::string(row.param.name); });

class OverlappingScripts : public ContextTest {};

// A switch overtaken by a later one: the older runner ends first and must neither answer the newer switch nor let
// triggers through while the newer script still works; a setting made once the newer switch is done survives.
TEST_F(OverlappingScripts, TheLaterSwitchAnswersOnlyAfterItsOwnScript)
{
    std::string calibration = calibration_with(test_device_element("A", true), "A");
    calibration = with_mode_script(calibration, "Software", "<acquisition_setGain deviceID=\"A\" value=\"2\"/>");
    calibration = with_mode_script(calibration, "Internal",
                                   "<acquisition_setPixelFormat deviceID=\"A\" value=\"Mono8\"/>"
                                   "<acquisition_setFPS value=\"10\"/>");
    const auto context = std::make_shared<AcquisitionContext>(make_calibration(calibration));
    ASSERT_TRUE(eventually([&] { return context->get_isInitialized(); }));
    // The start runs the Software script too. Its runner has to be gone before the answers are
    // held back, or it would get stuck itself and spoil both the count of runners and that of the
    // calls.
    ASSERT_TRUE(eventually([&] { return script_runners_at_work(*context) == 0; }));
    control_for("A")->set_answer("set_Gain", answer::never);
    control_for("A")->set_answer("set_pixelFormat", answer::never);

    // The run of the start mode, Software, called set_Gain once already.
    const auto software = context->set_operation_mode(modes::Software);
    ASSERT_TRUE(control_for("A")->wait_for_calls("set_Gain", 2));
    // Requested while the Software runner still waits for its gain, so from here on two runners
    // are at work.
    const auto internal = context->set_operation_mode(modes::Internal);
    ASSERT_TRUE(control_for("A")->wait_for_calls("set_pixelFormat", 1));
    // The overtaken switch is answered by the arrival of the newer one, while its own runner is
    // still held up.
    ASSERT_TRUE(ready(software));
    EXPECT_EQ(software.get(), status::overwritten);

    control_for("A")->answer_held("set_Gain");  // the Software runner ends; the Internal one still waits
    // Stops on either outcome: the older runner is gone and one is left, or the newer switch was
    // answered too early. The check that follows then reports the second case without waiting for
    // a timeout.
    ASSERT_TRUE(eventually([&] { return ready(internal) || script_runners_at_work(*context) == 1; }));
    EXPECT_FALSE(ready(internal));
    // The older runner's end must not clear the discarding of triggers, since the Internal script
    // is still changing the camera.
    EXPECT_TRUE(discarding_triggers(*context));

    control_for("A")->answer_held("set_pixelFormat");
    ASSERT_EQ(internal.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(internal.get(), status::done);
    EXPECT_EQ(control_for("A")->values_of("set_FPS").back(), text_of(10.0));  // the script's last command ran
    // Made after the newer switch was answered, so nothing left over from either script may put
    // the rate back: 12.5 has to replace the script's 10 both in the context and on the camera.
    wait_answered(context->set_fps(12.5));
    EXPECT_EQ(context->get_fps(), 12.5);
    EXPECT_EQ(control_for("A")->values_of("set_FPS").back(), text_of(12.5));
    // Polled and not checked at once, because the answer to the switch does not promise that
    // triggers are already let through again.
    ASSERT_TRUE(eventually([&] { return !discarding_triggers(*context); }));
}

class ModeScriptStart : public ContextTest {};

TEST_F(ModeScriptStart, ModeIsChangingWhileTheStartScriptRuns)
{
    // Held back before the context exists, so that the start script halts at its gain command and
    // the state in between can be looked at.
    control_for("A")->set_answer("set_Gain", answer::never);
    auto calibration = calibration_with(test_device_element("A", true), "A");
    pugi::xml_document document;
    document.load_string(calibration.c_str());
    // pugixml returns an empty node for a missing child and ignores appends to it. Should the path
    // no longer match the calibration, no gain command would be added and the wait for the call
    // below would fail.
    auto start = document.child("configuration").child("operation").child("start").child("script");
    auto command = start.append_child("acquisition_setGain");
    command.append_attribute("deviceID").set_value("A");
    command.append_attribute("value").set_value("2");
    std::ostringstream text;
    document.save(text);

    const auto context = std::make_shared<AcquisitionContext>(make_calibration(text.str()));
    // The call proves that the start script has begun, and the missing answer that it has not
    // ended, so both checks below see the context in the middle of its start.
    ASSERT_TRUE(control_for("A")->wait_for_calls("set_Gain", 1));
    // The start mode is not reported until its script is through; this test deliberately does not
    // wait for get_isInitialized first, as the other tests do.
    EXPECT_EQ(context->get_operation_mode(), modes::Changing);
    EXPECT_EQ(context->get_hardware_state(), 0u);
}
}  // namespace
