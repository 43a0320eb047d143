// Live contexts under concurrent use with scriptable devices: built and destroyed in a loop, setters and mode
// switches from several threads, frames announced while scripts run. Run under ThreadSanitizer too.
#include <halvex/acquisition/acquisition_context.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/thread_gate.hpp>

#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
using status = halvex::common::relayed_types::update_status;
namespace modes = halvex::data::OperatingMode;

class LiveContextConcurrency : public ContextTest {
protected:
    // Two devices with "A" as primary, and a script for each of two modes: Internal sets the
    // trigger mode, 20 fps and an integration time of 5, External sets the trigger mode and
    // averaging over 2. Switching between them therefore changes real settings while other threads
    // use the context.
    static std::string scripted_calibration()
    {
        auto text = calibration_with(test_device_element("A", true) + test_device_element("B", false), "A");
        text = with_mode_script(text, "Internal",
                                "<acquisition_setTriggerMode deviceID=\"A\" value=\"InternalClock\"/>"
                                "<acquisition_setFPS value=\"20\"/><acquisition_setIntegrationTime value=\"5\"/>");
        return with_mode_script(text, "External",
                                "<acquisition_setTriggerMode deviceID=\"A\" value=\"External\"/>"
                                "<acquisition_setAveraging value=\"2\"/>");
    }
};

/// Waits for every future; false when one stays unanswered.
bool all_answered(const std::vector<AcquisitionContext::status_future>& futures)
{
    // The 20 s apply to each future in turn, counted from the moment the one before it was ready.
    for (const auto& future : futures) {
        if (future.wait_for(20s) != std::future_status::ready) {
            return false;
        }
    }
    return true;
}

TEST_F(LiveContextConcurrency, BuiltAndDestroyedInALoop)
{
    control_for("B")->set_answer("set_FPS", answer::never);
    const auto calibration = make_calibration(scripted_calibration());
    calibration->get_devices();
    for (int round = 0; round < 20; ++round) {
        // All twenty contexts are built from the same calibration object, so none may leave it in
        // a state that hinders the next.
        auto context = std::make_shared<AcquisitionContext>(calibration);
        context->set_fps(5 + round);  // B never answers: its update thread must end with the context
        // Odd rounds destroy the context without waiting for its start-up. Even rounds wait for it
        // and then start a mode switch, Internal in rounds 0, 4, 8 and External in rounds 2, 6,
        // 10, so that destruction can meet a running script.
        if (round % 2 == 0) {
            EXPECT_TRUE(eventually([&] { return context->get_isInitialized(); }));
            context->set_operation_mode(round % 4 == 0 ? modes::Internal : modes::External);
        }
        context.reset();
    }
    EXPECT_TRUE(eventually(no_context_thread_running));
}

TEST_F(LiveContextConcurrency, SettersFromSeveralThreads)
{
    const auto context = initialized_context(test_device_element("A", true) + test_device_element("B", false), "A");
    // Holds the callers back until all four threads exist; otherwise the first could be finished
    // before the last one starts, and little would overlap.
    halvex::test::Gate gate;
    std::mutex futures_mutex;  // guards futures
    std::vector<AcquisitionContext::status_future> futures;
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&, caller] {
            gate.wait();
            for (int i = 0; i < 40; ++i) {
                // No two calls get the same number: caller 0 uses 1 to 40, caller 1 uses 101 to
                // 140, and so on up to 340.
                const double value = caller * 100 + i + 1;
                std::vector<AcquisitionContext::status_future> made{
                    context->set_fps(value), context->set_integration_time(value), context->set_binning(i % 2 == 0),
                    context->set_average(static_cast<std::uint32_t>(i)), context->set_auto_exp(i % 3 == 0)};
                // Aborts at i = 0, 10, 20 and 30, so each caller mixes four of them in among its
                // setters.
                if (i % 10 == 0) {
                    made.push_back(context->abort());
                }
                // Another caller may have set the value a moment ago, so a lower bound is all that
                // can be expected of it.
                EXPECT_GE(context->get_fps(), 0.01);
                EXPECT_GE(context->get_integration_time(), 0.01);
                // Taken after the context calls, so the lock guards the shared vector without
                // putting the calls themselves in line.
                std::scoped_lock lock(futures_mutex);
                futures.insert(futures.end(), made.begin(), made.end());
            }
        });
    }
    gate.open();
    // After the joins nobody else touches the futures, which is why they are read below without
    // the lock.
    for (auto& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(all_answered(futures));
    for (const auto& future : futures) {
        // get rethrows a stored exception. The status itself is not checked, since setters from
        // different threads may overtake one another.
        EXPECT_NO_THROW(future.get());
    }
    // Each device saw every frame rate change that reached it last with the state's final value.
    ASSERT_TRUE(eventually([&] { return control_for("A")->values_of("set_FPS").size() >= 1; }));
    // Every caller has been joined, so this value no longer changes while the device's record is
    // searched for it.
    const double final_fps = context->get_fps();
    EXPECT_TRUE(eventually([&] {
        const auto values = control_for("A")->values_of("set_FPS");
        return std::find(values.begin(), values.end(), text_of(final_fps)) != values.end();
    }));
}

TEST_F(LiveContextConcurrency, OverlappingScriptsAndAnnouncedFrames)
{
    auto context = std::make_shared<AcquisitionContext>(make_calibration(scripted_calibration()));
    ASSERT_TRUE(eventually([&] { return context->get_isInitialized(); }));
    halvex::test::Gate gate;
    std::atomic<bool> switching{true};
    // Keeps announcing frames with rising ids for as long as scripts run, so frames arrive both
    // while triggers are discarded and while they are accepted.
    std::thread announcer([&] {
        gate.wait();
        std::uint64_t id = 1;
        while (switching.load()) {
            control_for("A")->announce(id++, 5.0);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> switchers;
    std::mutex futures_mutex;  // guards futures
    std::vector<AcquisitionContext::status_future> futures;
    for (int caller = 0; caller < 3; ++caller) {
        switchers.emplace_back([&, caller] {
            gate.wait();
            const modes::OperatingMode order[] = {modes::Internal, modes::External, modes::Software};
            for (int i = 0; i < 15; ++i) {
                // The callers are staggered: at i = 0 they ask for Internal, External and
                // Software, at i = 1 for External, Software and Internal. Switches made at the
                // same step thus compete for different modes, 45 switches in all.
                auto future = context->set_operation_mode(order[(caller + i) % 3]);
                std::scoped_lock lock(futures_mutex);
                futures.push_back(std::move(future));
            }
        });
    }
    gate.open();
    for (auto& switcher : switchers) {
        switcher.join();
    }
    ASSERT_TRUE(all_answered(futures));
    // Cleared only after every switch is answered, so that frames keep coming until the last
    // script is done.
    switching.store(false);
    announcer.join();
    for (const auto& future : futures) {
        const auto answer = future.get();
        // A switch overtaken by a later one is answered with overwritten, which is a normal
        // outcome here and not an error.
        EXPECT_TRUE(answer == status::done || answer == status::overwritten);
    }
    // The last switch decides the mode once every runner has ended.
    const auto mode = context->get_operation_mode();
    // Thread scheduling decides which switch comes last, so each of the three requested modes is
    // accepted.
    EXPECT_TRUE(mode == modes::Internal || mode == modes::External || mode == modes::Software);
    EXPECT_NO_THROW(context->get_capabilities());
    context.reset();
}
}  // namespace
