// The data stream of a connected camera: its receive buffers, the transport settings of a GigE camera, and a close
// that cannot wait for ever.
#include <chrono>
#include <string>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include "baumer_frame_support.hpp"

namespace {
using namespace baumer_test;

/// The values written to `feature` of `owner`, in order.
std::vector<std::string> written(const std::string& owner, const std::string& feature)
{
    std::vector<std::string> values;
    for (const auto& write : bgapi2_sim::feature_writes(owner)) {
        if (write.feature == feature) {
            values.push_back(write.value);
        }
    }
    return values;
}

struct BufferCase {
    const char* name;
    std::string attributes;
    std::string properties;
    std::uint64_t announced;
};
class BaumerStreamBuffers : public BaumerTest, public ::testing::WithParamInterface<BufferCase> {
protected:
    std::string settings() const override { return property("test_buffers", "7"); }
};

TEST_P(BaumerStreamBuffers, AreAnnouncedAndQueued)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml(GetParam().properties, "", GetParam().attributes));
    ASSERT_TRUE(cam.online(log_));
    const auto status = bgapi2_sim::status("SN1");
    EXPECT_EQ(status.announced, GetParam().announced);
    EXPECT_EQ(status.queued, GetParam().announced);
    EXPECT_EQ(count_text(log_, "device \"Cam\" using " + std::to_string(GetParam().announced) + " device buffers"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BaumerStreamBuffers,
    ::testing::Values(BufferCase{"default", "", "", 5}, BufferCase{"primary", "primary=\"true\"", "", 2},
                      BufferCase{"configured", "", property("device_buffer_count_ref", "test_buffers"), 7}),
    [](const auto& row) { return std::string(row.param.name); });

// Transport settings come from the settings store through the device's reference ids.
class BaumerStreamTransport : public BaumerTest {
protected:
    std::string settings() const override
    {
        return property("test_packet_size", "8000") + property("test_packet_delay", "1234") +
               property("test_frame_delay", "99") + property("test_driver_model", "Filter") +
               property("test_bad_driver_model", "Bogus");
    }
    static std::string transport(const std::string& driver_model_key = "test_driver_model")
    {
        return property("forced_packet_size_ref", "test_packet_size") +
               property("packet_delay_ref", "test_packet_delay") +
               property("transmission_delay_ref", "test_frame_delay") +
               property("stream_driver_model_ref", driver_model_key);
    }
};

TEST_F(BaumerStreamTransport, AGigECameraGetsPacketSizeDelaysAndDriverModel)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml(transport()));
    ASSERT_TRUE(cam.online(log_));
    EXPECT_EQ(written("SN1", "DeviceStreamChannelPacketSize"), std::vector<std::string>{"8000"});
    EXPECT_EQ(written("SN1", "GevSCPD"), std::vector<std::string>{"1234"});
    EXPECT_EQ(written("SN1", "GevSCFTD"), std::vector<std::string>{"99"});
    EXPECT_EQ(written("SN1/stream", "StreamDriverModel"), std::vector<std::string>{"Filter"});
    EXPECT_EQ(written("if0", "PnPWaitTime"), std::vector<std::string>{"100"});  // the interface's smallest
    EXPECT_EQ(count_text(log_, "device \"Cam\" has Packet Size 8000"), 1u);
    EXPECT_EQ(count_text(log_, "device \"Cam\" has Packet Delay 1234 (unit: device ticks)"), 1u);
    EXPECT_EQ(count_text(log_, "device \"Cam\" has Frame Transmission Delay 99 (unit: device ticks)"), 1u);
}

TEST_F(BaumerStreamTransport, ARefusedPacketDelayStillLeavesTheFrameDelayApplied)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    bgapi2_sim::inject_fault("SN1/GevSCPD", "SetInt");
    recorded_link cam(device_xml(transport("test_bad_driver_model")));
    ASSERT_TRUE(cam.online(log_));
    EXPECT_EQ(count_text(log_, "Failed to set packet delay on device Cam."), 1u);
    EXPECT_EQ(count_text(log_, "device \"Cam\" cannot set Packet Delay (value: 1234)"), 1u);
    EXPECT_EQ(count_text(log_, "device \"Cam\" has Packet Delay 0 (unit: device ticks)"), 1u);
    EXPECT_EQ(written("SN1", "GevSCFTD"), std::vector<std::string>{"99"});
    EXPECT_EQ(count_text(log_, "Internal error in device node 'Cam': cannot use setting GevStreamDriverModel, "
                               "invalid value."),
              1u);
}

TEST_F(BaumerStreamTransport, AUsbCameraKeepsItsTransportSettings)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}, "U3V"));
    recorded_link cam(device_xml(transport()));
    ASSERT_TRUE(cam.online(log_));
    for (const char* feature : {"DeviceStreamChannelPacketSize", "GevSCPD", "GevSCFTD"}) {
        EXPECT_TRUE(written("SN1", feature).empty()) << feature;
    }
    EXPECT_EQ(count_text(log_, "Internal error in device node 'Cam': cannot use setting GevStreamDriverModel, not a "
                               "GEV device or node not present."),
              1u);
    EXPECT_EQ(written("if0", "PnPWaitTime"), std::vector<std::string>{"100"});
}

// Buffers the SDK never hands over (delivery held, camera gone) end the close after two seconds, not never.
TEST_F(BaumerTest, ACloseAfterAnUnplugGivesUpWaitingForHeldBuffers)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    recorded_link cam(device_xml());
    ASSERT_TRUE(cam.online(log_));
    // Between the close and the plug below the link looks for the camera in vain; with the short pauses it would
    // give up after ten attempts before a slow test (ThreadSanitizer, load) has plugged it in again.
    halvex::mods::baumer::set_link_timing({std::chrono::milliseconds(5), std::chrono::milliseconds(500)});
    bgapi2_sim::hold_delivery("SN1", true);
    cam.link->executeSoftwareTrigger();
    cam.link->executeSoftwareTrigger();
    ASSERT_TRUE(wait_for([] { return bgapi2_sim::status("SN1").awaiting_delivery == 2; }));
    bgapi2_sim::unplug("SN1");
    ASSERT_TRUE(wait_for([&] {
        return count_text(log_, "Buffers of device Cam did not come back within 2 s; closing its stream anyway.") == 1;
    }));
    // Revoked and deleted all the same; the held buffers are deleted once the stream is closed.
    ASSERT_TRUE(wait_for([] {
        const auto status = bgapi2_sim::status("SN1");
        return !status.open && status.announced == 0;
    }));

    bgapi2_sim::hold_delivery("SN1", false);
    bgapi2_sim::plug("SN1");
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 2; })) << all_texts(log_);
    ASSERT_TRUE(cam.trigger_and_collect(1));
    EXPECT_EQ(cam.frames->size(), 1u);  // the held frames went with the old stream
}

}  // namespace
