// The stand-in's features: types and limits, the write log, the change observer, clock latches, and the pixel
// layouts.
#include <bgapi2_genicam.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include "sim_world.hpp"

namespace {
using namespace sim_test;
namespace E = BGAPI2::Exceptions;

// DeviceTemperature is added to the camera's features and Flash is taken out, so one device shows
// a read-only feature, an absent one and the built-in ones side by side.
TEST_F(SimWorld, FeaturesKeepTheirTypesAndLimits)
{
    auto spec = camera("SN1");
    // The value is given as the text "41" and read back below as the integer 41. Writing 3 lies
    // within -40 to 150, so its refusal comes from the read-only flag and not from the limits.
    spec.features.push_back({"DeviceTemperature", bgapi2_sim::feature_type::integer, "41", -40, 150, {}, false, {}});
    spec.without = {"Flash"};
    bgapi2_sim::build_world(world_of({spec}));
    BGAPI2::Device* device = open_camera("SN1");
    auto node = [&](const char* name) { return device->GetRemoteNode(name); };

    EXPECT_STREQ(node("DeviceTemperature")->GetInterface().get(), "IInteger");
    EXPECT_EQ(node("DeviceTemperature")->GetInt(), 41);
    EXPECT_FALSE(node("DeviceTemperature")->IsWriteable());
    EXPECT_THROW(node("DeviceTemperature")->SetInt(3), E::AccessDeniedException);
    // Absence shows in two ways: the presence query answers false, while fetching the node throws.
    EXPECT_FALSE(device->GetRemoteNodeList()->GetNodePresent("Flash"));
    EXPECT_THROW(device->GetRemoteNode("Flash"), E::NotFoundException);

    EXPECT_THROW(node("Width")->SetInt(65), E::OutOfRangeException);
    node("Width")->SetValue("32");
    EXPECT_EQ(node("Width")->GetInt(), 32);
    EXPECT_THROW(node("ExposureTime")->SetDouble(5.0), E::OutOfRangeException);
    EXPECT_DOUBLE_EQ(node("ExposureTime")->GetDoubleMin(), 10.0);
    // An unknown enumeration entry counts as an invalid parameter, whereas a number beyond its
    // limits is reported as out of range.
    EXPECT_THROW(node("PixelFormat")->SetValue("Mono14p"), E::InvalidParameterException);
    node("PixelFormat")->SetString("Mono12p");
    EXPECT_STREQ(node("PixelFormat")->GetValue().get(), "Mono12p");
    // The payload follows both writes above: 32 pixels by 48 rows is 1536 pixels, and at 12 bits
    // each that makes 1536 * 3 / 2 = 2304 bytes.
    EXPECT_EQ(node("PayloadSize")->GetInt(), 32 * 48 * 3 / 2);
    EXPECT_TRUE(node("DeviceTemperatureSelector")->GetEnumNodeList()->GetNodePresent("Sensor"));
    EXPECT_THROW(node("Gain")->Execute(), E::InvalidParameterException);
    EXPECT_THROW(node("Gain")->SetValue("loud"), E::InvalidParameterException);
    node("ReverseX")->SetValue("true");
    EXPECT_TRUE(node("ReverseX")->GetBool());
}

TEST_F(SimWorld, WritesAreLoggedInOrderPerOwner)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    BGAPI2::Device* device = open_camera("SN1");
    // Clearing after the camera is open makes the exact comparisons below independent of anything
    // logged while opening.
    bgapi2_sim::clear_feature_writes();
    device->GetRemoteNode("TriggerMode")->SetValue("On");
    device->GetRemoteNode("TriggerSource")->SetString("Line1");
    EXPECT_THROW(device->GetRemoteNode("Width")->SetInt(0), E::OutOfRangeException);  // refused: not logged
    device->GetRemoteNode("AcquisitionStop")->Execute();
    // GetNode reaches the device's node on the host side, not the camera's own map, yet the write
    // is logged under the same serial number.
    device->GetNode("DeviceStreamChannelPacketSize")->SetInt(9000);
    device->GetParent()->GetNode("PnPWaitTime")->SetInt(100);
    using W = bgapi2_sim::feature_write;
    // Comparing whole vectors checks order and count too, so a logged Width refusal would fail
    // here. Commands appear with the value "Execute" and numbers as their text.
    EXPECT_EQ(bgapi2_sim::feature_writes("SN1"), (std::vector<W>{{"SN1", "TriggerMode", "On"},
                                                                 {"SN1", "TriggerSource", "Line1"},
                                                                 {"SN1", "AcquisitionStop", "Execute"},
                                                                 {"SN1", "DeviceStreamChannelPacketSize", "9000"}}));
    EXPECT_EQ(bgapi2_sim::feature_writes("if0"), (std::vector<W>{{"if0", "PnPWaitTime", "100"}}));
}

// Tests wait on the observer: a read must leave it silent (else a wait would spin), every write must tell it.
TEST_F(SimWorld, TheChangeObserverHearsOfWritesNotOfReads)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    BGAPI2::Device* device = open_camera("SN1");
    std::atomic<int> told{0};
    bgapi2_sim::set_change_observer([&told] { ++told; });
    // The observer holds a reference to told. This guard is declared after the counter and so is
    // destroyed before it, which removes the callback even when the test leaves early and before
    // TearDown changes the world again.
    struct forget {
        ~forget() { bgapi2_sim::set_change_observer({}); }
    } forget_observer;
    (void)bgapi2_sim::status("SN1");
    (void)bgapi2_sim::feature_value("SN1", "Gain");
    (void)device->GetRemoteNode("Gain")->GetValue();
    (void)device->IsOpen();
    EXPECT_EQ(told, 0);
    // Only an increase is asked for, so one change may notify more than once. The count is read
    // straight after the change, so the notification has to arrive before the call returns.
    const auto tells = [&](const auto& change) {
        const int before = told;
        change();
        return told > before;
    };
    EXPECT_TRUE(tells([&] { device->GetRemoteNode("Gain")->SetValue("2"); }));
    EXPECT_TRUE(tells([&] { device->GetRemoteNode("AcquisitionStop")->Execute(); }));
    EXPECT_TRUE(tells([&] { bgapi2_sim::set_ticks("SN1", 7); }));
    EXPECT_TRUE(tells([&] { device->Close(); }));
}

TEST_F(SimWorld, LatchesReadTheTickCounterAndResetRestartsIt)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    BGAPI2::Device* device = open_camera("SN1");
    // 5'000'000'000'000 ns is 5000 seconds, far more than a counter restarted by the reset below
    // can reach during the test.
    const std::uint64_t start = 5'000'000'000'000;
    bgapi2_sim::set_ticks("SN1", start);
    device->GetRemoteNode("TimestampLatch")->Execute();
    const auto latched = static_cast<std::uint64_t>(device->GetRemoteNode("TimestampLatchValue")->GetInt());
    // The counter keeps running after it is set, so the latched value is bounded from both sides
    // instead of compared exactly.
    EXPECT_GE(latched, start);
    EXPECT_LT(latched, start + 60'000'000'000);  // ticks are ns: within a minute of the set value
    device->GetRemoteNode("GevTimestampControlReset")->Execute();
    device->GetRemoteNode("GevTimestampControlLatch")->Execute();
    EXPECT_LT(static_cast<std::uint64_t>(device->GetRemoteNode("GevTimestampValue")->GetInt()), start);
    bgapi2_sim::set_ticks("SN1", start, false);  // standing: every latch reads the value set
    // Two latches are needed: a counter that still ran could match the set value once, but hardly
    // twice.
    for (int i = 0; i < 2; ++i) {
        device->GetRemoteNode("TimestampLatch")->Execute();
        EXPECT_EQ(static_cast<std::uint64_t>(device->GetRemoteNode("TimestampLatchValue")->GetInt()), start);
    }
}

// One row: the samples as 16-bit numbers and the bytes expected for them in memory order.
struct Layout {
    const char* format;
    std::vector<std::uint16_t> pixels;
    std::vector<std::uint8_t> bytes;
};
class PixelLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(PixelLayouts, EncodeByTheFormatsRule)
{
    EXPECT_EQ(bgapi2_sim::encode_pixels(GetParam().pixels, GetParam().format), GetParam().bytes);
}

// Mono12p puts the low bits first: 0x412 gives 0x12, then its 4 shares a byte with the low 3 of
// 0x563, making 0x34, and 0x56 follows. Mono12Packed puts the high eight bits first: 0x124 gives
// 0x12, the low digits 4 and 3 meet in 0x34, and 0x56 follows. With an odd pixel count, 0xABC ends
// after two bytes, 0xAB and 0x0C.
INSTANTIATE_TEST_SUITE_P(Formats, PixelLayouts,
                         ::testing::Values(Layout{"Mono8", {1, 255}, {1, 255}}, Layout{"Mono12", {0x412}, {0x12, 0x04}},
                                           Layout{"Mono12p", {0x412, 0x563}, {0x12, 0x34, 0x56}},
                                           Layout{"Mono12Packed", {0x124, 0x563}, {0x12, 0x34, 0x56}},
                                           Layout{"Mono10p", {1023, 0, 0, 0}, {0xFF, 0x03, 0, 0, 0}},
                                           Layout{"Mono10Packed", {4 * 0x12 + 0, 4 * 0x56 + 3}, {0x12, 0x30, 0x56}},
                                           Layout{"Mono12Packed", {0xABC}, {0xAB, 0x0C}}),
                         [](const auto& row) {
                             // Test names must be unique and Mono12Packed occurs twice, so the row
                             // index is appended, giving Mono12Packed_3 and Mono12Packed_6.
                             return std::string(row.param.format) + "_" + std::to_string(row.index);
                         });

}  // namespace
