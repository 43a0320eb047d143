// A simulated camera comes online about a second after it is made, and says so on standard output with the count
// of cameras made in the process: each test here runs in a process of its own.
#include <halvex/mods/simcam/simcam.hpp>

#include <string>

#include <gtest/gtest.h>

#include "simcam_support.hpp"

namespace {
using namespace simcam_test;

TEST(SimCamStartup, OfflineAtFirstThenAvailable)
{
    auto camera = make_camera(small_simcam_xml());
    ASSERT_NE(camera, nullptr);
    EXPECT_FALSE(camera->get_IsAvailable());
    EXPECT_EQ(camera->get_NextTriggerID(), 2u);
    EXPECT_TRUE(wait_online(*camera));
    EXPECT_EQ(camera->get_NextTriggerID(), 2u);  // no frame without a trigger
}

TEST(SimCamStartup, OnlineLinesCountTheCamerasOfTheProcess)
{
    testing::internal::CaptureStdout();
    {
        auto first = make_camera(small_simcam_xml());
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(wait_online(*first));
        auto second = make_camera(small_simcam_xml());
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(wait_online(*second));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const auto one = out.find("Sim Cam online [1]\n");
    const auto two = out.find("Sim Cam online [2]\n");
    ASSERT_NE(one, std::string::npos) << out;
    ASSERT_NE(two, std::string::npos) << out;
    EXPECT_LT(one, two);
}
}  // namespace
