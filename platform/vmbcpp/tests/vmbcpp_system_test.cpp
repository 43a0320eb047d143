// The stand-in's system: the runtime's presence, start-up, the camera list, opening and the list observers.
#include <VmbCPP/VmbCPP.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/test/thread_gate.hpp>

#include "sim_world.hpp"

namespace {
using namespace sim_test;
using VmbCPP::VmbSystem;

// Uses plain TEST because SimWorld's start() expects Startup to succeed. The reset drops whatever
// world an earlier test left, and the default world has no runtime. The exact error codes of the
// first two calls are left open by EXPECT_NE.
TEST(VmbcppDefaultWorld, NoRuntimeFailsVersionAndStartup)
{
    vmbcpp_sim::reset_world();
    VmbCPP::VmbVersionInfo_t version;
    EXPECT_NE(VmbSystem::GetInstance().QueryVersion(version), VmbCPP::VmbErrorSuccess);
    EXPECT_NE(VmbSystem::GetInstance().Startup(), VmbCPP::VmbErrorSuccess);
    VmbCPP::CameraPtrVector cameras;
    EXPECT_EQ(VmbSystem::GetInstance().GetCameras(cameras), VmbCPP::VmbErrorApiNotStarted);
    EXPECT_FALSE(vmbcpp_sim::started());
}

class VmbcppSystem : public SimWorld {};

// The identity travels from the spec through the camera list: camera() derives the serial from the
// id, so DEV_1 reports "S-DEV_1". The test also relies on DEV_1 being listed before DEV_2.
TEST_F(VmbcppSystem, ListsCamerasWithTheirIdentity)
{
    auto spec = camera("DEV_1");
    spec.model = "M1";
    start({spec, camera("DEV_2")});
    VmbCPP::CameraPtrVector cameras;
    ASSERT_EQ(VmbSystem::GetInstance().GetCameras(cameras), VmbCPP::VmbErrorSuccess);
    ASSERT_EQ(cameras.size(), 2u);
    std::string id, model, serial;
    cameras[0]->GetID(id);
    cameras[0]->GetModel(model);
    cameras[0]->GetSerialNumber(serial);
    EXPECT_EQ(std::tie(id, model, serial),
              std::make_tuple(std::string("DEV_1"), std::string("M1"), std::string("S-DEV_1")));
    EXPECT_EQ(vmbcpp_sim::startups(), 1);

    VmbCPP::VmbVersionInfo_t version;
    // The fault lasts for one call, so the first query fails and the second succeeds.
    vmbcpp_sim::inject_fault("system", "QueryVersion", -1, 1);
    EXPECT_EQ(VmbSystem::GetInstance().QueryVersion(version), VmbCPP::VmbErrorInternalFault);
    EXPECT_EQ(VmbSystem::GetInstance().QueryVersion(version), VmbCPP::VmbErrorSuccess);
}

// A camera that was never opened refuses feature lookup and Close with the same error. A camera
// without full access can still be opened for reading, and its features can then be found but not
// written.
TEST_F(VmbcppSystem, AccessModesAndClosedCamera)
{
    auto held = camera("HELD");
    held.full_access = false;
    start({camera("DEV_1"), held});
    VmbCPP::CameraPtr cam;
    ASSERT_EQ(VmbSystem::GetInstance().GetCameraByID("DEV_1", cam), VmbCPP::VmbErrorSuccess);
    VmbCPP::FeaturePtr gain;
    EXPECT_EQ(cam->GetFeatureByName("Gain", gain), VmbCPP::VmbErrorDeviceNotOpen);
    EXPECT_EQ(cam->Close(), VmbCPP::VmbErrorDeviceNotOpen);

    VmbCPP::CameraPtr other;
    ASSERT_EQ(VmbSystem::GetInstance().GetCameraByID("HELD", other), VmbCPP::VmbErrorSuccess);
    EXPECT_EQ(other->Open(VmbCPP::VmbAccessModeFull), VmbCPP::VmbErrorInvalidAccess);
    ASSERT_EQ(other->Open(VmbCPP::VmbAccessModeRead), VmbCPP::VmbErrorSuccess);
    // Starts as true, so the false expected below must have been written by IsWritable.
    bool writable = true;
    ASSERT_EQ(feature(other, "Gain")->IsWritable(writable), VmbCPP::VmbErrorSuccess);
    EXPECT_FALSE(writable);
    EXPECT_EQ(feature(other, "Gain")->SetValue(2.0), VmbCPP::VmbErrorInvalidAccess);

    VmbCPP::CameraPtr missing;
    EXPECT_EQ(VmbSystem::GetInstance().GetCameraByID("NONE", missing), VmbCPP::VmbErrorNotFound);
}

struct ListObserver : VmbCPP::ICameraListObserver {
    Inbox<std::pair<std::string, VmbCPP::UpdateTriggerType>> events;
    std::function<void()> during;
    void CameraListChanged(VmbCPP::CameraPtr camera, VmbCPP::UpdateTriggerType reason) override
    {
        std::string id;
        camera->GetID(id);
        if (during) {
            during();
        }
        events.push({id, reason});
    }
};

// One camera handle is kept through the whole cycle: the unplug closes it, opening it while the
// camera is away gives "not found", and it opens again after the plug.
TEST_F(VmbcppSystem, PlugAndUnplugReachTheListObserver)
{
    start({camera("DEV_1")});
    auto observer = std::make_shared<ListObserver>();
    ASSERT_EQ(VmbSystem::GetInstance().RegisterCameraListObserver(observer), VmbCPP::VmbErrorSuccess);
    auto cam = open("DEV_1");

    vmbcpp_sim::unplug("DEV_1");
    // Notifications arrive on another thread. Waiting here before plugging in again also fixes the
    // order, with the removal at index 0 and the return at index 1.
    ASSERT_TRUE(observer->events.wait_count(1));
    EXPECT_EQ(observer->events.items()[0], std::make_pair(std::string("DEV_1"), VmbCPP::UpdateTriggerPluggedOut));
    EXPECT_FALSE(vmbcpp_sim::status("DEV_1").open);
    VmbCPP::CameraPtrVector cameras;
    VmbSystem::GetInstance().GetCameras(cameras);
    EXPECT_TRUE(cameras.empty());
    EXPECT_EQ(cam->Open(VmbCPP::VmbAccessModeFull), VmbCPP::VmbErrorNotFound);

    vmbcpp_sim::plug("DEV_1");
    ASSERT_TRUE(observer->events.wait_count(2));
    EXPECT_EQ(observer->events.items()[1].second, VmbCPP::UpdateTriggerPluggedIn);
    EXPECT_EQ(cam->Open(VmbCPP::VmbAccessModeFull), VmbCPP::VmbErrorSuccess);
}

// Waiting on `entered` makes sure the notification is in progress when unregistering begins, and
// `release` keeps it there until the other thread exists.
TEST_F(VmbcppSystem, UnregisterWaitsForARunningNotification)
{
    start({camera("DEV_1")});
    auto observer = std::make_shared<ListObserver>();
    halvex::test::Gate entered, release;
    observer->during = [&] {
        entered.open();
        release.wait();
    };
    VmbSystem::GetInstance().RegisterCameraListObserver(observer);
    vmbcpp_sim::unplug("DEV_1");
    entered.wait();

    // Unregistering blocks until the notification ends, and that needs release.open() from this
    // thread. A direct call here would deadlock.
    std::thread unregister([&] {
        EXPECT_EQ(VmbSystem::GetInstance().UnregisterCameraListObserver(observer), VmbCPP::VmbErrorSuccess);
        // The notification has finished (its event is filed) before unregistering returns.
        EXPECT_EQ(observer->events.items().size(), 1u);
    });
    release.open();
    unregister.join();
    EXPECT_EQ(vmbcpp_sim::list_observers(), 0u);

    // The gates are still open and `during` is still set, but with no observer registered the
    // event reaches nobody. The second unregister then finds nothing to remove.
    vmbcpp_sim::plug("DEV_1");  // nobody is told any more
    EXPECT_EQ(VmbSystem::GetInstance().UnregisterCameraListObserver(observer), VmbCPP::VmbErrorNotFound);
}

}  // namespace
