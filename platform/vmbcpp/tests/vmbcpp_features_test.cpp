// The stand-in's features: typed access, writability, faults per feature and operation, and the write log.
#include <VmbCPP/VmbCPP.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include "sim_world.hpp"

namespace {
using namespace sim_test;
using vmbcpp_sim::feature_write;

class VmbcppFeatures : public SimWorld {};

// Five writes succeed and three are refused, each for a different reason. The log is compared as a
// whole, so it checks the order of the accepted writes as well as the absence of the refused ones.
TEST_F(VmbcppFeatures, TypedWritesAreCheckedAndLogged)
{
    auto spec = camera("DEV_1");
    spec.user_id = "left";
    // Takes Gain out of the camera's feature set; the lookup at the end of the test then reports
    // it as not found.
    spec.without = {"Gain"};
    start({spec});
    auto cam = open("DEV_1");

    EXPECT_EQ(feature(cam, "ReverseX")->SetValue(true), VmbCPP::VmbErrorSuccess);
    // The explicit type makes the argument a 64-bit integer, so the choice among the SetValue
    // overloads does not hang on a plain int literal.
    EXPECT_EQ(feature(cam, "DeviceLinkThroughputLimit")->SetValue(VmbCPP::VmbInt64_t{-1}), VmbCPP::VmbErrorSuccess);
    EXPECT_EQ(feature(cam, "ExposureTime")->SetValue(2.5), VmbCPP::VmbErrorSuccess);
    EXPECT_EQ(feature(cam, "PixelFormat")->SetValue("BayerRG8"), VmbCPP::VmbErrorSuccess);
    EXPECT_EQ(feature(cam, "TimestampReset")->RunCommand(), VmbCPP::VmbErrorSuccess);
    // Wrong type, unknown entry, read-only: refused and not logged.
    EXPECT_EQ(feature(cam, "ExposureTime")->SetValue(true), VmbCPP::VmbErrorWrongType);
    EXPECT_EQ(feature(cam, "PixelFormat")->SetValue("Mono99"), VmbCPP::VmbErrorInvalidValue);
    EXPECT_EQ(feature(cam, "DeviceTemperature")->SetValue(1.0), VmbCPP::VmbErrorInvalidAccess);

    // Values are logged as text whatever their type: true becomes "true", 2.5 becomes "2.5", and a
    // command is logged as "Execute".
    EXPECT_EQ(vmbcpp_sim::feature_writes("DEV_1"), (std::vector<feature_write>{{"ReverseX", "true"},
                                                                               {"DeviceLinkThroughputLimit", "-1"},
                                                                               {"ExposureTime", "2.5"},
                                                                               {"PixelFormat", "BayerRG8"},
                                                                               {"TimestampReset", "Execute"}}));

    std::string user;
    double temperature = 0;
    std::vector<std::string> entries;
    EXPECT_EQ(feature(cam, "DeviceUserID")->GetValue(user), VmbCPP::VmbErrorSuccess);
    EXPECT_EQ(feature(cam, "DeviceTemperature")->GetValue(temperature), VmbCPP::VmbErrorSuccess);
    EXPECT_EQ(feature(cam, "TriggerMode")->GetValues(entries), VmbCPP::VmbErrorSuccess);
    EXPECT_EQ(user, "left");
    EXPECT_DOUBLE_EQ(temperature, 38.5);
    EXPECT_EQ(entries, (std::vector<std::string>{"Off", "On"}));

    VmbCPP::FeaturePtr gain;
    EXPECT_EQ(cam->GetFeatureByName("Gain", gain), VmbCPP::VmbErrorNotFound);
}

// Covers the three ways to aim a fault: at one operation for a limited number of calls, at every
// operation of a feature with "*", and at the lookup of a feature by name.
TEST_F(VmbcppFeatures, FaultsHitTheirFeatureAndOperation)
{
    start({camera("DEV_1")});
    auto cam = open("DEV_1");
    // Fetched before the faults are set. Lookup is itself an operation that can fail, as
    // PixelFormat shows below, so the "*" fault could hit it too.
    auto exposure = feature(cam, "ExposureTime");
    // The last argument limits the fault to one call. The two faults below leave it out, and the
    // ExposureTime one still fails on its second call.
    vmbcpp_sim::inject_fault("DEV_1/Gain", "SetValue", -13, 1);
    vmbcpp_sim::inject_fault("DEV_1/ExposureTime", "*", -1);
    vmbcpp_sim::inject_fault("DEV_1/PixelFormat", "GetFeatureByName", -5);

    auto gain = feature(cam, "Gain");
    EXPECT_EQ(gain->SetValue(1.0), -13);
    EXPECT_EQ(gain->SetValue(1.0), VmbCPP::VmbErrorSuccess);  // the fault was for one call
    bool writable = false;
    EXPECT_EQ(exposure->IsWritable(writable), VmbCPP::VmbErrorInternalFault);
    EXPECT_EQ(exposure->SetValue(1.0), VmbCPP::VmbErrorInternalFault);
    VmbCPP::FeaturePtr format;
    EXPECT_EQ(cam->GetFeatureByName("PixelFormat", format), VmbCPP::VmbErrorDeviceNotOpen);

    // A closed camera answers -5 through the features it handed out.
    ASSERT_EQ(cam->Close(), VmbCPP::VmbErrorSuccess);
    // Gain's one-call fault is already used up, so this error can only come from the closed
    // camera. The feature handle outlives the close but follows the camera's state.
    EXPECT_EQ(gain->SetValue(2.0), VmbCPP::VmbErrorDeviceNotOpen);
}

}  // namespace
