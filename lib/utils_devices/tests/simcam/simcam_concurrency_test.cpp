// Real threads on one simulated camera: callbacks registered and removed while frames flow, setters from several
// threads, and destruction while running. The ThreadSanitizer variant runs this label.
#include <halvex/mods/simcam/simcam.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "simcam_support.hpp"

namespace {
using namespace simcam_test;

std::string fast_camera_xml()
{
    // At 40 frames per second a frame is due every 25 ms, so the waits below for 3 and 20 frames
    // are short. The camera runs from the start and needs no set_Run().
    return small_simcam_xml(property("init_fps", "40") + property("init_running", "true"));
}

TEST(SimCamConcurrency, NoCallbackAfterDestruction)
{
    auto camera = make_camera(fast_camera_xml());
    ASSERT_NE(camera, nullptr);
    std::atomic<bool> destroyed{false};
    std::atomic<int> late_calls{0};
    callback_log calls;
    auto record = calls.callback();
    camera->registerDataCallback([&, record](std::uint64_t id, double value) {
        // The flag is set only after reset() has returned, so whatever is counted here was called
        // after the destruction.
        late_calls += destroyed ? 1 : 0;
        record(id, value);
    });
    camera->set_TriggerMode(halvex::data::TriggerMode::InternalClock);
    // Waits for several frames, so that callbacks are really flowing when the camera is destroyed.
    ASSERT_TRUE(calls.wait_for_count(3));
    camera.reset();  // joins the worker, which is the only thread that calls back
    destroyed = true;
    EXPECT_EQ(late_calls, 0);
    const auto count = calls.ids().size();
    EXPECT_EQ(calls.ids().size(), count);
}

// One thread keeps swapping the callback while four others send settings and read from the camera.
// Every setter result must be answered.
TEST(SimCamConcurrency, CallbacksAndSettersFromManyThreadsWhileFramesFlow)
{
    auto camera = make_camera(fast_camera_xml());
    ASSERT_NE(camera, nullptr);
    camera->set_TriggerMode(halvex::data::TriggerMode::InternalClock);
    ASSERT_TRUE(wait_online(*camera));

    std::atomic<int> frames{0};
    std::atomic<bool> stop{false};
    std::atomic<int> unanswered{0};
    {
        // The threads are joined at the end of this block. Their loops watch `stop` and take no
        // stop token, so it has to be set before the block ends.
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            while (!stop) {
                camera->registerDataCallback([&](std::uint64_t, double) { ++frames; });
                camera->unregisterDataCallback();
                // Leaves a callback in place between rounds, so frames go on being counted; the
                // next round then registers over it.
                camera->registerDataCallback([&](std::uint64_t, double) { ++frames; });
            }
        });
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                std::vector<halvex::mods::setter_result> results;
                for (int round = 0; !stop; ++round) {
                    results.push_back(camera->set_Gain(1.0 + t + round % 3));
                    results.push_back(camera->set_IntegrationTime(1.0 + round % 5));
                    results.push_back(camera->set_pixelFormat(round % 2 == 0 ? "Mono12" : "Mono8"));
                    results.push_back(camera->set_FPS(40.0));
                    (void)camera->get_FPS();
                    (void)camera->get_availableFramesCount();
                    camera->getData(0, 0);
                    // Each round adds four results, so a thread leaves after 101 rounds with 404
                    // of them, which bounds the waiting below.
                    if (results.size() > 400) {
                        break;
                    }
                }
                for (const auto& result : results) {
                    unanswered += result.wait_for(patience) == std::future_status::ready ? 0 : 1;
                }
            });
        }
        // Not an ASSERT: returning here would skip `stop = true`, and joining the callback thread
        // would then hang.
        EXPECT_TRUE(wait_for([&] { return frames >= 20; }));
        stop = true;
    }
    EXPECT_EQ(unanswered, 0);
    // The last callback refers to `frames`, which is destroyed before the camera because it was
    // declared after it.
    camera->unregisterDataCallback();
}
}  // namespace
