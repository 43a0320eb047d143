/*
 * Runs the one-time code check from configuration to verdict. A temporary directory gets a seed
 * file and a settings file that names it, the process-wide settings store is built from that
 * directory, and check_one_time_code then finds the seed through a settings key alone. The files
 * must therefore be written before settings_file::instance is called. A fixed clock makes the
 * codes reproducible. The parameterised test takes the seed file through its possible states and
 * also searches log records and settings text for secrets.
 */
#include <halvex/common/one_time_code_settings.hpp>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_secrets.hpp>

#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>

namespace one_time_code_settings_test {
namespace {

namespace keys = halvex::common::literals_settings_file;

// RFC 6238 test secret "12345678901234567890" in Base32.
const std::string rfc_seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// One second into a 30-second step: step 37037037 starts at 1111111110.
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

    // 3600 s are 120 steps of 30 s. A window of 2880 steps reaches back about a day and accepts
    // this code, while a window of 10 refuses it, so the pair shows that the window argument takes
    // effect.
    const std::uint32_t code = halvex::common::oath(rfc_seed, 0).get(now_s - 3600);  // an hour ago
    EXPECT_TRUE(halvex::common::check_one_time_code(keys::processing_force_seed_file, 2880, code, fixed_clock()));
    EXPECT_FALSE(halvex::common::check_one_time_code(keys::processing_force_seed_file, 10, code, fixed_clock()));
    // Unset keys refuse every code, also the right one.
    EXPECT_FALSE(halvex::common::check_one_time_code(keys::acquisition_force_seed_file, 2880, code, fixed_clock()));
    // The code is the current one, so the narrow window gives no reason to refuse it; the unset
    // key does.
    EXPECT_FALSE(halvex::common::check_one_time_code(keys::access_fragmented_seed_file, 10,
                                                     halvex::common::oath(rfc_seed, 0).get(now_s), fixed_clock()));

    const auto text = settings.to_string();
    EXPECT_EQ(text.find(seed_file.string()), std::string::npos) << text;
    EXPECT_EQ(text.find(rfc_seed), std::string::npos) << text;
}

// The state of the processing seed file, and the one line that must tell about it.
struct SeedFileCase {
    // Also becomes part of the gtest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    enum class seed {
        good,
        unset,
        missing,
        directory,
        empty,
        malformed
    } kind;
    std::string expected;  // the start of exactly one record
};

// Names the row in test listings.
void PrintTo(const SeedFileCase& row, std::ostream* out)
{
    *out << row.name;
}

class SecretsStayOut : public ::testing::TestWithParam<SeedFileCase> {};

// A key registered as secret after the store was built, and the seed file's path, reach neither a log
// record nor the settings text, whatever state the seed file is in.
TEST_P(SecretsStayOut, OfEveryLogAndSettingsText)
{
    using seed = SeedFileCase::seed;
    const auto& row = GetParam();
    const halvex::test::temp_directory dir;
    const auto seed_file = dir.path() / "secrets" / "processing.seed";
    switch (row.kind) {
    case seed::good: dir.write(seed_file, rfc_seed + "\n"); break;
    case seed::directory: std::filesystem::create_directories(seed_file); break;
    case seed::empty: dir.write(seed_file, "\n"); break;
    // The 0 is outside the Base32 alphabet while the length stays at 32, so it is the character
    // and not the length that spoils this seed.
    case seed::malformed: dir.write(seed_file, "GEZDGNBVGY3TQOJ0GEZDGNBVGY3TQOJQ\n"); break;
    // Neither state creates a file. They part below: missing still gets a property that names the
    // absent file, unset gets no property.
    case seed::unset:
    case seed::missing: break;
    }
    std::string properties = R"(<property id="vendor_token" value="tok-123"/>)";
    if (row.kind != seed::unset) {
        properties += R"(<property id="processing_force_seed_file" value=")" + seed_file.string() + R"("/>)";
    }
    dir.write("settings/core.settings", halvex::test::settings_document(properties));

    // In place before the store is built, so records written while it loads are searched as well.
    halvex::test::scoped_recording_sink sink;
    const auto& settings = halvex::common::settings_file::instance((dir.path() / "settings").string());
    halvex::common::register_secret_settings_key("vendor_token");  // late: the store is built already
    settings.log_current_settings();
    const std::uint32_t code = halvex::common::oath(rfc_seed, 0).get(now_s);
    // The code is right for the clock, so a refusal can only come from the state of the seed file.
    EXPECT_EQ(halvex::common::check_one_time_code(keys::processing_force_seed_file, 10, code, fixed_clock()),
              row.kind == seed::good);

    std::string everything = settings.to_string();
    int expected_seen = 0;
    for (const auto& text : sink.texts()) {
        everything += text + "\n";
        // rfind with position 0 can match only at the very start, which makes it a starts-with
        // test.
        expected_seen += text.rfind(row.expected, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(expected_seen, 1) << everything;
    // Parts are enough to search for: the seed file's path begins with the secrets directory, and
    // the last entry is the first half of the malformed seed, so a leak of the whole would contain
    // them.
    for (const std::string& secret :
         {std::string("tok-123"), (dir.path() / "secrets").string(), rfc_seed, std::string("GEZDGNBVGY3TQOJ0")}) {
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret << " in\n" << everything;
    }
}

std::string refusal(const std::string& why)
{
    return "One-time code refused: the seed file of settings key 'processing_force_seed_file' " + why;
}

// The good row has no refusal to wait for, so it counts the start of the settings record instead.
// Missing and directory share one text, as neither can be read as a file.
INSTANTIATE_TEST_SUITE_P(
    SeedFiles, SecretsStayOut,
    ::testing::Values(SeedFileCase{"good", SeedFileCase::seed::good, "current settings: "},
                      SeedFileCase{"unset", SeedFileCase::seed::unset, refusal("is not configured")},
                      SeedFileCase{"missing", SeedFileCase::seed::missing, refusal("is missing or unreadable")},
                      SeedFileCase{"directory", SeedFileCase::seed::directory, refusal("is missing or unreadable")},
                      SeedFileCase{"empty", SeedFileCase::seed::empty, refusal("holds no seed")},
                      SeedFileCase{"malformed", SeedFileCase::seed::malformed, refusal("does not hold a Base32 seed")}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace one_time_code_settings_test
