// The API shared by all links: started by the first, shut down by the last; and the camera-list observer.
#include "vimba/vimba_instance.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <VmbCPP/VmbCPP.h>
#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/common/exceptions.hpp>

#include "vimba/camera_list_observer.hpp"
#include "vimba_test_support.hpp"

namespace {
using namespace vimba_test;
using halvex::mods::vimba::VimbaInstance;
using halvex::mods::vimba::detail::CameraListObserver;

class VimbaInstanceTest : public VimbaTest {
protected:
    void TearDown() override
    {
        // Closes the API directly instead of through VimbaInstance, because the observer test
        // starts it without a counted link and a failed assertion can skip a release. The world
        // goes after it, while nothing uses it any more.
        VmbCPP::VmbSystem::GetInstance().Shutdown();
        vmbcpp_sim::reset_world();
    }
};

TEST_F(VimbaInstanceTest, WithoutTheRuntimeNothingStartsAndTheCountStaysZero)
{
    vmbcpp_sim::reset_world();
    VimbaInstance instance;
    EXPECT_THROW(instance.add(), halvex::common::exception_shared_lib);
    // A failed start must leave the count at zero. Were it left at 1, the next add() would take
    // the API as running and not start it.
    EXPECT_EQ(instance.counter->get_accessor()->count, 0);
    EXPECT_EQ(count_text(log_, "Loading VmbAPI instance"), 1u);

    // The next link tries again, and finds the runtime now.
    vmbcpp_sim::build_world({});
    instance.add();
    EXPECT_EQ(instance.counter->get_accessor()->count, 1);
    EXPECT_TRUE(vmbcpp_sim::started());
    instance.release();
}

TEST_F(VimbaInstanceTest, StartedOnceAndShutDownOnceForTwoLinks)
{
    vmbcpp_sim::build_world({});
    VimbaInstance instance;
    instance.add();
    instance.add();
    // The count goes from 2 to 1 here, so the API has to stay up; the release after it reaches 0
    // and shuts it down.
    instance.release();
    EXPECT_TRUE(vmbcpp_sim::started());
    instance.release();
    EXPECT_FALSE(vmbcpp_sim::started());
    EXPECT_EQ(vmbcpp_sim::startups(), 1);
    EXPECT_EQ(vmbcpp_sim::shutdowns(), 1);
    EXPECT_EQ(count_text(log_, "Loading VmbAPI instance"), 1u);
    EXPECT_EQ(count_text(log_, "Vimba version: 1.0.0 - starting"), 1u);
    EXPECT_EQ(count_text(log_, "Releasing VmbAPI instance"), 1u);
}

TEST_F(VimbaInstanceTest, ListObserverCallsTheHandlersOfItsCameraOnly)
{
    vmbcpp_sim::camera_spec one, two;
    one.id = "DEV_1";
    two.id = "DEV_2";
    vmbcpp_sim::build_world({{one, two}});
    ASSERT_EQ(VmbCPP::VmbSystem::GetInstance().Startup(), VmbCPP::VmbErrorSuccess);
    // Declared before the observer because the observer is given its address.
    std::mutex sdk;
    auto observer = std::make_shared<CameraListObserver>(&sdk);
    std::atomic<int> out{0}, in{0};
    // The first handler is for plugging in, the second for plugging out. Both refer to local
    // counters, so the observer is unregistered before the test ends.
    observer->set_handlers(
        "DEV_1", [&] { ++in; }, [&] { ++out; });
    ASSERT_EQ(VmbCPP::VmbSystem::GetInstance().RegisterCameraListObserver(observer), VmbCPP::VmbErrorSuccess);

    const log_watch watch;
    vmbcpp_sim::unplug("DEV_2");
    vmbcpp_sim::unplug("DEV_1");
    vmbcpp_sim::plug("DEV_1");
    // Unregistering waits for a running notification; the three events were queued before it.
    ASSERT_TRUE(watch.wait_for("Vimba camera plugged in: DEV_1")) << watch.dump();
    ASSERT_EQ(VmbCPP::VmbSystem::GetInstance().UnregisterCameraListObserver(observer), VmbCPP::VmbErrorSuccess);
    // Two cameras were unplugged but the handler ran once: the event of DEV_2 is logged and goes
    // no further.
    EXPECT_EQ(out.load(), 1);
    EXPECT_EQ(in.load(), 1);
    EXPECT_EQ(count_text(log_, "Vimba camera plugged out: DEV_2"), 1u);
    EXPECT_EQ(count_text(log_, "Vimba camera plugged out: DEV_1"), 1u);
}

}  // namespace
