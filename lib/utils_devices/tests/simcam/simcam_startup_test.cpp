// A simulated camera comes online about a second after it is made, and says so in the log with the count of cameras
// made in the process: each test here runs in a process of its own.
#include <halvex/mods/simcam/simcam.hpp>

#include <string>
#include <vector>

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

TEST(SimCamStartup, OnlineLinesCountTheCamerasOfTheProcessInTheLog)
{
    halvex::test::scoped_recording_sink sink;
    testing::internal::CaptureStdout();
    {
        auto first = make_camera(small_simcam_xml());
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(wait_online(*first));
        auto second = make_camera(small_simcam_xml());
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(wait_online(*second));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the caller's standard output stays the caller's
    std::vector<std::string> lines;
    for (const auto& entry : sink.records()) {
        if (entry.text.rfind("Sim Cam online [", 0) == 0) {
            EXPECT_EQ(entry.level, halvex::common::level::info);
            lines.push_back(entry.text);
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Sim Cam online [1]", "Sim Cam online [2]"}));
}
}  // namespace
