#pragma once
// The fixture of the measurement and session-file tests of the C interface: a fresh temporary folder holding the
// files of tools/fixtures, and a started library. Each test is its own process, so the library is started once per
// test and shut down at its end.

#include <vurex.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <halvex/test/temp_directory.hpp>

#include "fixture_builder.hpp"

namespace vurex_test {

class CApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        halvex::tools::write_fixtures(folder_);
        std::filesystem::create_directories(folder_ / "settings");
        ASSERT_EQ(vurex_init((folder_ / "settings").c_str(), VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK)
            << vurex_get_last_error_msg();
    }

    void TearDown() override { EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    /// Loads a fixture measurement; fails the test when it cannot.
    int load(const std::string& name)
    {
        int handle = 0;
        EXPECT_EQ(vurex_measurement_load(path(name).c_str(), &handle), VUREX_STATUS_OK) << vurex_get_last_error_msg();
        return handle;
    }

    int open_session(const std::string& name)
    {
        int handle = 0;
        EXPECT_EQ(vurex_session_file_load(path(name).c_str(), &handle), VUREX_STATUS_OK) << vurex_get_last_error_msg();
        return handle;
    }

    static std::string last_error() { return vurex_get_last_error_msg(); }

    /// Leaves a known text in the last-error slot: the input-check message of a NULL path.
    static void mark_last_error()
    {
        int handle = 0;
        ASSERT_EQ(vurex_measurement_load(nullptr, &handle), VUREX_STATUS_ERROR);
        ASSERT_EQ(last_error(), marker_text);
    }

    static constexpr const char* marker_text = "input 'i_path' cannot be NULL in function: vurex_measurement_load";

    halvex::test::temp_directory directory_;
    const std::filesystem::path& folder_ = directory_.path();
};

}  // namespace vurex_test
