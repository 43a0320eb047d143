// Finding the camera a device node asks for and opening it, through a link on stand-in worlds.
#include "baumer/baumer2_device_link.hpp"

#include <optional>
#include <string>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include "baumer_test_support.hpp"

namespace {
using namespace baumer_test;

// An empty `user_id` and an absent one are separate rows because the link answers them
// differently: "" is compared with the required id and named in the refusal, while `nullopt` ends
// in the line about an error while reading.
struct IdCase {
    const char* name;
    std::optional<std::string> user_id;
    bool accepted;
    const char* error;  // logged when refused
};
class BaumerRequiredId : public BaumerTest, public ::testing::WithParamInterface<IdCase> {};

// The device node asks for UNIT-7 in each row and only the camera's own id varies. A matching
// camera must come online with one "Found matching device" line; a refused one must be turned down
// repeatedly without that line.
TEST_P(BaumerRequiredId, IsComparedWithTheCamerasUserId)
{
    auto spec = camera("SN1");
    spec.user_id = GetParam().user_id;
    bgapi2_sim::build_world(world_of({spec}));
    // The world has to stand before the link is made, since the search for the camera starts from
    // the link itself and no further call here sets it off.
    link_fixture fixture(device_xml(property("requireSensorId", "UNIT-7")));
    if (GetParam().accepted) {
        ASSERT_TRUE(wait_for([&] { return fixture.link->is_online(); }));
        EXPECT_EQ(count_text(log_, "Found matching device with SN: \"SN1\""), 1u);
        return;
    }
    // Refused on every pass; opened to check, closed again after the line.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, GetParam().error) >= 2 && !bgapi2_sim::status("SN1").open; }))
        << all_texts(log_);
    EXPECT_EQ(count_text(log_, "Found matching device with SN: \"SN1\""), 0u);
}

// The lambda turns `name` into the suffix of the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cameras, BaumerRequiredId,
    ::testing::Values(
        IdCase{"match", "UNIT-7", true, ""},
        IdCase{"other", "UNIT-8", false,
               "Rejected opening device node 'Cam' because the factory calibration belongs to a different device. "
               "Please install factory files for Camera S/N 'UNIT-8' (and restart the software) or connect camera "
               "with S/N 'UNIT-7'."},
        IdCase{"empty", "", false,
               "Rejected opening device node 'Cam' because the factory calibration belongs to a different device. "
               "Please install factory files for Camera S/N '' (and restart the software) or connect camera with "
               "S/N 'UNIT-7'."},
        IdCase{"no_user_id", std::nullopt, false,
               "Error while reading from device node 'Cam'. Cannot verify that this device matches with the "
               "installed factory file!"}),
    [](const auto& row) { return std::string(row.param.name); });

// Both cameras fit the node, so the order in `world_of` decides: SN2 stands last and is opened,
// and SN1 must not be left open by the search.
TEST_F(BaumerTest, OfTwoCamerasOfTheModelTheLastIsTaken)
{
    bgapi2_sim::build_world(world_of({camera("SN1"), camera("SN2")}));
    link_fixture fixture;
    ASSERT_TRUE(wait_for([&] { return fixture.link->is_online(); }));
    EXPECT_TRUE(bgapi2_sim::status("SN2").open);
    EXPECT_FALSE(bgapi2_sim::status("SN1").open);
    // At least one, not exactly one: the search may run more than once before the link is online,
    // and the hint can be logged on each pass.
    EXPECT_GE(count_text(log_, "Found multiple candidates on interface 'eth0'. For performance reasons, it is "
                               "recommended to use one NIC per respective Ethernet port or one USB host port for one "
                               "USB connection (not HUB)."),
              1u);
}

struct NetworkCase {
    const char* name;
    // Written with the first byte of the address highest. In 0xC0A80214 the third byte is 2, the
    // subnet named in the expected line; in 0xC0A8010A it is 1 and the last byte is 10, so the
    // recommended address ends in 11.
    std::uint32_t ip;
    const char* error;
};
class BaumerNetwork : public BaumerTest, public ::testing::WithParamInterface<NetworkCase> {};

TEST_P(BaumerNetwork, AMisconfiguredGigECameraIsNotOpened)
{
    auto spec = camera("SN1");
    spec.ip = GetParam().ip;
    bgapi2_sim::build_world(world_of({spec}));
    link_fixture fixture;
    // Two lines show that the link came back to the camera and refused it again, so the checks
    // below do not merely catch it before its first attempt.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, GetParam().error) >= 2; })) << all_texts(log_);
    EXPECT_FALSE(bgapi2_sim::status("SN1").open);
    EXPECT_FALSE(fixture.link->is_online());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BaumerNetwork,
    ::testing::Values(NetworkCase{"other_subnet", 0xC0A80214,
                                  "Device Cam: connection to wrong interface or interface has wrong subnet. Interface "
                                  "eth0's subnet should be: 192.168.2.0 - Maybe you have inadvertently interchanged "
                                  "the cables to the cameras?"},
                      NetworkCase{"same_address", 0xC0A8010A,
                                  "Device Cam has the same IP as the computes's interface 'eth0' You must change the "
                                  "interface's IP. Recommended IP: 192.168.1.11"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BaumerTest, ACameraControlledElsewhereIsNotTaken)
{
    auto spec = camera("SN1");
    // With this access the camera can be found, but the exclusive open fails with the
    // access-denied exception quoted below.
    spec.access = "RO";
    bgapi2_sim::build_world(world_of({spec}));
    link_fixture fixture;
    // Read once the link has given up: while it still tries, `device` is briefly set by each attempt.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "Cam acquisition loop terminated") == 1; }));
    // One line for each of the ten attempts. The count is final because the acquisition loop has
    // already ended, so an exact comparison cannot race with a further attempt.
    EXPECT_EQ(count_text(log_, "Failed to open device. Details: ExceptionType: AccessDeniedExceptionErrorDescription: "
                               "SN1 is controlled by another host in function: OpenExclusive"),
              10u);
    EXPECT_EQ(fixture.link->device.load(), nullptr);
    EXPECT_FALSE(fixture.link->offline);  // cleared before the open, as the connection left it
}

TEST_F(BaumerTest, AFailureAfterOpeningClosesTheCameraForTheNextAttempt)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    // The single failure hits a command that runs once the camera is open. Attempt 1 fails there
    // and attempt 2 must open the same camera again, which explains the one "2 / 10" line; a
    // camera left open by the first attempt would stand in the way.
    bgapi2_sim::inject_fault("SN1/AcquisitionStop", "Execute", bgapi2_sim::failure::error, 1);
    link_fixture fixture;
    ASSERT_TRUE(wait_for([&] { return fixture.link->is_online(); }));
    EXPECT_EQ(count_text(log_, "Cam - failed to connect. Attempt again... 2 / 10"), 1u);
}

TEST_F(BaumerTest, AnInterfaceInUseIsReportedAndPassedOver)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    // Only the first open of the interface fails. The link must survive that, find the camera on a
    // later try and log the line once.
    bgapi2_sim::inject_fault("if0", "Open", bgapi2_sim::failure::in_use, 1);
    link_fixture fixture;
    ASSERT_TRUE(wait_for([&] { return fixture.link->is_online(); }));
    EXPECT_EQ(count_text(log_, "Interface 'if0' already in use."), 1u);
}

TEST_F(BaumerTest, AUsbCameraIsCheckedExclusivelyAndCountsFromOne)
{
    auto spec = camera("SN1");
    spec.user_id = "UNIT-7";
    bgapi2_sim::build_world(world_of({spec}, "U3V"));
    // No count is given here, unlike the faults limited to 1 above, so a read-only open at
    // whatever point would keep the link from coming online.
    bgapi2_sim::inject_fault("SN1", "OpenReadOnly");  // a USB camera is never opened read-only
    link_fixture fixture(device_xml(property("requireSensorId", "UNIT-7")));
    ASSERT_TRUE(wait_for([&] { return fixture.link->is_online(); }));
    // A correction of 1 turns a camera count starting at 0 into link ids starting at 1.
    EXPECT_EQ(fixture.link->frame_id_correction, 1);
}

// Both links work on the same system. The second one searches while the first is streaming, and
// closing the system after that search would take the first camera offline, which the two zero
// counts at the end rule out.
TEST_F(BaumerTest, ASecondLinksSearchLeavesTheSharedSystemOpen)
{
    auto other = camera("SN2");
    other.model = "VLXT-50M";
    bgapi2_sim::build_world(world_of({camera("SN1"), other}));
    link_fixture first;
    ASSERT_TRUE(wait_for([&] { return first.link->is_online(); }));
    // The extra property adds the second model to a node that already names VCXG-13M, so the
    // built-in one is cut out. Its offset is looked up in the plain `device_xml()` and therefore
    // fits only while the text before that property is the same in both documents.
    link_fixture second(
        device_xml(property("model", "VLXT-50M"))
            .replace(device_xml().find(property("model", "VCXG-13M")), property("model", "VCXG-13M").size(), ""));
    ASSERT_TRUE(wait_for([&] { return second.link->is_online(); }));
    EXPECT_TRUE(first.link->is_online());
    EXPECT_EQ(count_text(log_, "!!!    Cam => offline    !!!"), 0u);
    EXPECT_EQ(count_text(log_, "Cam device connection lost, detected by device link"), 0u);
}

TEST_F(BaumerTest, OtherVendorsSystemsAreSkipped)
{
    auto world = world_of({camera("SN1")});
    // Put in front of the Baumer system, so the link has to step over it to reach the camera; a
    // search that stopped at the first foreign system would not come online.
    world.systems.insert(world.systems.begin(), bgapi2_sim::system_spec{"acme", "Acme", "GEV", {}});
    bgapi2_sim::build_world(world);
    link_fixture fixture;
    ASSERT_TRUE(wait_for([&] { return fixture.link->is_online(); }));
    EXPECT_GE(count_text(log_, "Skipping non Baumer system \"acme\" (acme)"), 2u);  // discovery and connection
}

}  // namespace
