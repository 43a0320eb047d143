// The stand-in's systems, interfaces and cameras: loading, enumeration, open rules, plugging and faults.
#include <bgapi2_genicam.hpp>

#include <stdexcept>
#include <string>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include "sim_world.hpp"

namespace {
using namespace sim_test;
namespace E = BGAPI2::Exceptions;

TEST_F(SimWorld, WithoutAWorldTheRuntimeIsMissing)
{
    // The exception is caught by hand because its description and type name are checked, which
    // EXPECT_THROW cannot do.
    try {
        BGAPI2::SystemList::GetInstance();
        FAIL() << "expected NotInitializedException";
    } catch (const E::NotInitializedException& e) {
        EXPECT_STREQ(e.GetErrorDescription().get(), "Baumer GAPI runtime not available");
        EXPECT_STREQ(e.GetType().get(), "NotInitializedException");
    }
    // A load that fails is not counted.
    EXPECT_EQ(bgapi2_sim::instance_loads(), 0);
}

TEST_F(SimWorld, EnumeratesSystemsInterfacesAndConnectedCameras)
{
    auto second = camera("SN2");
    second.model = "VLXT-50M";
    bgapi2_sim::build_world(world_of({camera("SN1"), second}));
    auto* systems = BGAPI2::SystemList::GetInstance();
    systems->Refresh(true);
    // world_of adds the second vendor's system "other" next to "sys", hence two.
    ASSERT_EQ(systems->size(), 2u);
    EXPECT_STREQ(systems->find("other")->second->GetVendor().get(), "Acme");
    BGAPI2::System* system = systems->find("sys")->second;
    // Each level must be open before its children can be listed, so the test goes down step by
    // step: open, refresh, find.
    EXPECT_THROW(system->GetInterfaces(), E::ObjectInvalidException);  // not open yet
    system->Open();
    system->GetInterfaces()->Refresh(100);
    BGAPI2::Interface* face = system->GetInterfaces()->find("if0")->second;
    EXPECT_STREQ(face->GetTLType().get(), "GEV");
    EXPECT_STREQ(face->GetDisplayName().get(), "eth0");
    // Addresses are plain integers with the first octet in the highest byte: C0.A8.01.0A is
    // 192.168.1.10.
    EXPECT_EQ(face->GetNode("GevInterfaceSubnetIPAddress")->GetInt(), 0xC0A8010A);
    face->Open();
    auto* cameras = face->GetDevices();
    cameras->Refresh(100);
    ASSERT_EQ(cameras->size(), 2u);
    BGAPI2::Device* sn2 = cameras->find("SN2")->second;
    EXPECT_STREQ(sn2->GetModel().get(), "VLXT-50M");
    EXPECT_EQ(sn2->GetParent(), face);
    EXPECT_EQ(sn2->GetNode("GevDeviceIPAddress")->GetInt(), 0xC0A80114);  // readable without opening
    EXPECT_THROW(sn2->GetRemoteNodeList(), E::ObjectInvalidException);
    EXPECT_EQ(bgapi2_sim::instance_loads(), 1);
}

TEST_F(SimWorld, OpenRules)
{
    auto controlled = camera("SN2");
    // The two states differ in what they still allow: "RO" refuses exclusive access but permits a
    // read-only open, "NoAccess" refuses that as well.
    controlled.access = "RO";
    auto locked = camera("SN3");
    locked.access = "NoAccess";
    bgapi2_sim::build_world(world_of({camera("SN1"), controlled, locked}));
    BGAPI2::Device* device = open_camera("SN1");
    EXPECT_STREQ(device->GetAccessStatus().get(), "OpenExclusive");
    // A camera that is already open reports a resource in use for either kind of open, unlike the
    // denied access of the other two cameras.
    EXPECT_THROW(device->OpenExclusive(), E::ResourceInUseException);
    EXPECT_THROW(device->OpenReadOnly(), E::ResourceInUseException);

    BGAPI2::DeviceList* cameras = device->GetParent()->GetDevices();
    // No refresh is needed here, since open_camera refreshed this same list.
    BGAPI2::Device* other_host = cameras->find("SN2")->second;
    EXPECT_STREQ(other_host->GetAccessStatus().get(), "RO");
    EXPECT_THROW(other_host->OpenExclusive(), E::AccessDeniedException);
    other_host->OpenReadOnly();
    EXPECT_NO_THROW(other_host->GetRemoteNode("Gain")->GetDouble());
    EXPECT_THROW(other_host->GetRemoteNode("Gain")->SetDouble(2.0), E::AccessDeniedException);
    EXPECT_THROW(cameras->find("SN3")->second->OpenReadOnly(), E::AccessDeniedException);

    // Closing the system closes what was opened on it.
    device->GetParent()->GetParent()->Close();
    // Only the system was closed, yet both cameras and the interface report closed. Their handles
    // can still be asked afterwards.
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(other_host->IsOpen());
    EXPECT_FALSE(device->GetParent()->IsOpen());
}

TEST_F(SimWorld, UnplugKeepsTheHandleAndSendsPlugAndPlayEvents)
{
    bgapi2_sim::build_world(world_of({camera("SN1"), camera("SN2")}));
    BGAPI2::Device* device = open_camera("SN1");
    BGAPI2::Interface* face = device->GetParent();
    BGAPI2::Events::PnPEvent event;
    EXPECT_THROW(face->GetPnPEvent(&event, 1), E::ObjectInvalidException);  // not registered
    face->RegisterPnPEvent(BGAPI2::Events::EVENTMODE_POLLING);
    // Registering reports nothing about the two cameras already present; only later changes make
    // events.
    EXPECT_FALSE(face->GetPnPEvent(&event, 1));

    bgapi2_sim::unplug("SN1");
    ASSERT_TRUE(face->GetPnPEvent(&event, 1000));
    EXPECT_EQ(event.GetPnPType(), BGAPI2::Events::PNPTYPE_DEVICEREMOVED);
    EXPECT_STREQ(event.GetSerialNumber().get(), "SN1");
    // Losing the camera does not close its handle. Only access to the camera itself fails, with a
    // low-level error.
    EXPECT_TRUE(device->IsOpen());
    EXPECT_THROW(device->GetRemoteNode("Gain")->GetDouble(), E::LowLevelException);
    face->GetDevices()->Refresh(100);
    EXPECT_EQ(face->GetDevices()->size(), 1u);

    // The handle is still usable although the refreshed list no longer holds the camera. It is
    // closed first because opening an open device is refused.
    device->Close();
    bgapi2_sim::plug("SN1");
    ASSERT_TRUE(face->GetPnPEvent(&event, 1000));
    EXPECT_EQ(event.GetPnPType(), BGAPI2::Events::PNPTYPE_DEVICEADDED);
    face->GetDevices()->Refresh(100);
    EXPECT_EQ(face->GetDevices()->size(), 2u);
    // The handle from before the removal opens the camera again; no new lookup is needed.
    device->OpenExclusive();
    EXPECT_NO_THROW(device->GetRemoteNode("Gain")->GetDouble());
}

TEST_F(SimWorld, InjectedFaultsThrowTheChosenKindForTheirCount)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    auto* systems = BGAPI2::SystemList::GetInstance();
    systems->Refresh(true);
    BGAPI2::System* system = systems->find("sys")->second;
    // A fault names its target, the call it strikes and how many times: this one makes the first
    // Open() fail and lets the second through.
    bgapi2_sim::inject_fault("sys", "Open", bgapi2_sim::failure::in_use, 1);
    EXPECT_THROW(system->Open(), E::ResourceInUseException);
    EXPECT_NO_THROW(system->Open());  // the fault was for one call

    BGAPI2::Device* device = open_camera("SN1");
    // "*" strikes every call on this one feature, reads and writes alike. With no count given, it
    // outlasts a single call, and ExposureTime stays unaffected.
    bgapi2_sim::inject_fault("SN1/Gain", "*", bgapi2_sim::failure::lost);
    EXPECT_THROW(device->GetRemoteNode("Gain")->GetDouble(), E::LowLevelException);
    EXPECT_THROW(device->GetRemoteNode("Gain")->SetDouble(1.0), E::LowLevelException);
    EXPECT_NO_THROW(device->GetRemoteNode("ExposureTime")->GetDouble());
    // This kind throws a std::runtime_error instead of a BGAPI2 exception, so a handler for the
    // library's own types alone would not catch it.
    bgapi2_sim::inject_fault("SN1/ExposureTime", "SetDouble", bgapi2_sim::failure::foreign);
    EXPECT_THROW(device->GetRemoteNode("ExposureTime")->SetDouble(100.0), std::runtime_error);
    bgapi2_sim::clear_faults();
    EXPECT_NO_THROW(device->GetRemoteNode("Gain")->SetDouble(1.0));
}

TEST_F(SimWorld, ReleaseClosesEverythingAndTheWorldWaitsForIt)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    open_camera("SN1");
    // The world cannot be reset while the system list is loaded and a camera open, which is why
    // the fixture's TearDown releases the instance first.
    EXPECT_THROW(bgapi2_sim::reset_world(), std::logic_error);
    BGAPI2::SystemList::ReleaseInstance();
    EXPECT_FALSE(bgapi2_sim::status("SN1").open);
    EXPECT_FALSE(bgapi2_sim::system_open("sys"));
    EXPECT_EQ(bgapi2_sim::instance_releases(), 1);
    // The world outlives the release, so the list loads a second time. TearDown releases this
    // instance.
    BGAPI2::SystemList::GetInstance();
    EXPECT_EQ(bgapi2_sim::instance_loads(), 2);
}

}  // namespace
