// An Allied Vision camera unplugged and plugged again while frames flow and four threads change its settings: no
// request is left unanswered, frames keep coming, and the device comes back online.
#include <halvex/mods/vimba/vimba.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include "vimba_link_support.hpp"

namespace {
using namespace vimba_test;
using halvex::mods::vimba::Vimba;
namespace TriggerMode = halvex::data::TriggerMode;

/// Counts the frames the device announces, and waits for more.
struct frame_counter {
    std::mutex mutex;  // guards frames
    // Waiters recheck the count under the mutex after a wake-up, so a spurious wake-up doesn't end
    // a wait early.
    std::condition_variable more;
    std::size_t frames = 0;

    // Runs on whichever thread delivers the frame. The lock is released before notifying, so a
    // woken waiter doesn't run straight into a held mutex.
    void add()
    {
        {
            std::scoped_lock lock(mutex);
            ++frames;
        }
        more.notify_all();
    }
    // Returns false if the count hasn't passed `seen` within `patience`. The condition is tested
    // before sleeping, so a frame that arrives between count() and this call still counts.
    bool wait_beyond(std::size_t seen)
    {
        std::unique_lock lock(mutex);
        return more.wait_for(lock, patience, [&] { return frames > seen; });
    }
    std::size_t count()
    {
        std::scoped_lock lock(mutex);
        return frames;
    }
};

TEST_F(VimbaLinkTest, PlugAndUnplugWhileFramesFlowAndSettersRun)
{
    vmbcpp_sim::build_world({{camera("DEV_1")}});
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(device_xml().c_str()));
    // The callback holds its own share of the counter, so the counter lives as long as the stored
    // callback does.
    auto counter = std::make_shared<frame_counter>();
    Vimba cam(document.document_element());
    cam.registerDataCallback([counter](std::uint64_t id, double) {
        // Lost frames are announced with id 0; leaving them out means that a run of losses can't
        // pass for a working stream.
        if (id != 0) {
            counter->add();
        }
    });
    const std::string online = "***    Cam => online    ***";
    ASSERT_TRUE(watch_.wait_for(online));
    (void)cam.set_FPS(200.0);
    (void)cam.set_TriggerMode(TriggerMode::InternalClock);
    (void)cam.set_Run(true);
    const auto before = counter->count();  // frames may come while the camera is connected
    ASSERT_TRUE(counter->wait_beyond(before));

    std::atomic<bool> done{false};
    std::mutex futures_mutex;  // guards futures
    std::vector<halvex::mods::setter_result> futures;
    // Three of the caller threads store their results here, hence the lock around the push.
    const auto keep = [&](halvex::mods::setter_result future) {
        std::scoped_lock lock(futures_mutex);
        futures.push_back(std::move(future));
    };
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
        // Runs until `done` is set, but for at least 50 rounds even if the camera is back sooner.
        for (int i = 0; !done || i < 50; ++i) {
            keep(cam.set_Gain(1.0 + i % 10));
            (void)cam.get_Gain();
            std::this_thread::yield();
        }
    });
    callers.emplace_back([&] {
        for (int i = 0; !done || i < 50; ++i) {
            keep(cam.set_IntegrationTime(0.5 + i % 3));
            // Alternates +1 and -1, so the steps requested so far add up to 1 or 0 and don't
            // drift.
            keep(cam.adjust_internalClock(i % 2 == 0 ? 1 : -1));
            std::this_thread::yield();
        }
    });
    callers.emplace_back([&] {
        for (int i = 0; !done || i < 50; ++i) {
            keep(cam.set_FPS(100.0 + i % 50));
            // The mode left behind depends on which round ran last, so the test sets the internal
            // clock again after the join.
            keep(cam.set_TriggerMode(i % 2 == 0 ? TriggerMode::Software : TriggerMode::InternalClock));
            std::this_thread::yield();
        }
    });
    callers.emplace_back([&] {
        for (int i = 0; !done || i < 50; ++i) {
            (void)cam.trigger();
            (void)cam.get_IsAvailable();
            (void)cam.get_temperature();
            (void)cam.findClosestTriggerToTimestamp(Vimba::time_point(std::chrono::system_clock::now()),
                                                    Vimba::time_point(std::chrono::system_clock::now()));
            std::this_thread::yield();
        }
    });

    // The online line was already logged once at the start, so cycle 1 waits for its second
    // occurrence and cycle 2 for its third.
    for (std::size_t cycle = 1; cycle <= 2; ++cycle) {
        vmbcpp_sim::unplug("DEV_1");
        // The tear-down must be logged before the camera is plugged in again; otherwise the device
        // might not notice the unplugging at all.
        ASSERT_TRUE(watch_.wait_for("Cam tear down -> disconnect device", cycle));
        vmbcpp_sim::plug("DEV_1");
        ASSERT_TRUE(watch_.wait_for(online, cycle + 1));
    }
    // Has to come before the joins, since the caller loops end only once this is set.
    done = true;
    for (auto& caller : callers) {
        caller.join();
    }

    // Running free again, the camera delivers; every request made meanwhile is answered.
    (void)cam.set_TriggerMode(TriggerMode::InternalClock);
    (void)cam.set_Run(true);
    // Counted afresh after the joins, so only a frame delivered from here on satisfies the wait.
    const auto seen = counter->count();
    ASSERT_TRUE(counter->wait_beyond(seen));
    // Needs no lock, as the threads that pushed are joined. Only the arrival of an answer is
    // checked, not its value, since requests also ran while the camera was unplugged.
    for (const auto& future : futures) {
        ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    }
    EXPECT_TRUE(cam.get_IsAvailable());
}

}  // namespace
