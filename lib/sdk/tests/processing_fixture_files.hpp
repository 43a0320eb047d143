#pragma once
// The files of vurex_make_processing_fixtures for the simulated product's sample calibration, and the library
// started beside them, for the C tests of the processing and viewer families.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <halvex/test/build_paths.hpp>

#include "vurex.h"

namespace vurex_test {

/// The sample calibration of the simulated product.
inline std::filesystem::path processing_sample()
{
    return halvex::test::sample_calibrations() / "simproduct";
}

/// Writes the processing fixtures into `folder` and starts the library on the settings folder `folder`/settings.
/// Fails the test on the spot (call it through ASSERT_NO_FATAL_FAILURE).
inline void make_processing_fixtures_and_init(const std::filesystem::path& folder)
{
    std::string command = halvex::test::make_processing_fixtures_program().string();
    for (const std::string& argument : {folder.string(), (processing_sample() / "init.xml").string()}) {
        command.append(" '").append(argument).append("'");
    }
    command.append(" > /dev/null");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::create_directories(folder / "settings");
    ASSERT_EQ(vurex_init((folder / "settings").c_str(), VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK)
        << vurex_get_last_error_msg();
}

/// General export settings writing below `folder`: every channel, multiplier 1, nothing else set.
inline vurex_export_general_settings_t export_general_settings(const std::filesystem::path& folder)
{
    vurex_export_general_settings_t record{};
    std::snprintf(record.export_dir, sizeof record.export_dir, "%s", folder.c_str());
    std::snprintf(record.channel_selection, sizeof record.channel_selection, "%s", "all");
    record.spectra_multiplier = 1;
    return record;
}

}  // namespace vurex_test
