#include <halvex/common/one_time_code_settings.hpp>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/settings_file.hpp>

#include "settings_fixtures.hpp"
#include <halvex/test/temp_directory.hpp>

namespace {

namespace keys = halvex::common::literals_settings_file;

// RFC 6238 test secret "12345678901234567890" in Base32.
const std::string rfc_seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr std::uint64_t now_s = 1111111111;

halvex::common::seconds_clock fixed_clock()
{
    return [] { return now_s; };
}

// The settings store is process-wide: each test builds it once, in its own process.
TEST(OneTimeCodeSettings, SeedComesFromTheFileTheSettingsNameAndStaysOutOfTheSettingsText)
{
    const halvex::test::temp_directory dir;
    const auto seed_file = dir.write("secrets/processing.seed", rfc_seed + "\n");
    dir.write("settings/core.settings",
              halvex::test::settings_document(R"(<property id="processing_force_seed_file" value=")" +
                                              seed_file.string() + R"("/>)"));
    const auto& settings = halvex::common::settings_file::instance((dir.path() / "settings").string());

    const std::uint32_t code = halvex::common::oath(rfc_seed, 0).get(now_s - 3600);  // an hour ago
    EXPECT_TRUE(halvex::common::check_one_time_code(keys::processing_force_seed_file, 2880, code, fixed_clock()));
    EXPECT_FALSE(halvex::common::check_one_time_code(keys::processing_force_seed_file, 10, code, fixed_clock()));
    // Unset keys refuse every code, also the right one.
    EXPECT_FALSE(halvex::common::check_one_time_code(keys::acquisition_force_seed_file, 2880, code, fixed_clock()));
    EXPECT_FALSE(halvex::common::check_one_time_code(keys::access_fragmented_seed_file, 10,
                                                     halvex::common::oath(rfc_seed, 0).get(now_s), fixed_clock()));

    const auto text = settings.to_string();
    EXPECT_EQ(text.find(seed_file.string()), std::string::npos) << text;
    EXPECT_EQ(text.find(rfc_seed), std::string::npos) << text;
}

}  // namespace
