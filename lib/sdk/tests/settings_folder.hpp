#pragma once
// A fresh, empty settings folder for the running test, for vurex_init. Named after the test suite and test, so tests
// running in parallel never share one.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vurex_test {

inline std::string fresh_settings()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vurex_settings_") + test->test_suite_name() + "_" + test->name();
    for (char& c : name) {
        c = c == '/' ? '_' : c;  // parameterised names hold slashes
    }
    const auto directory = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory.string();
}

}  // namespace vurex_test
