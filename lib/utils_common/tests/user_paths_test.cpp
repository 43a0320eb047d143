/*
 * Checks how measurement names, daily directories and the user directory are derived, and how
 * paths convert to and from wide strings. The name and date checks are pure value comparisons. The
 * user directory checks write a core.settings file into a temporary directory, load it through the
 * settings store, and then ask for the path, so the file has to exist before the store is opened.
 * They follow the order of choice: the directory named by the settings, then one below HOME, then
 * one below the working directory.
 */
#include <halvex/common/user_paths.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>

#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>

namespace {
namespace fs = std::filesystem;
using time_point_ns = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
using halvex::test::temp_directory;

struct NameCase {
    const char* name;
    const char* path;
    const char* tag;
    const char* expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const NameCase& row, std::ostream* out)
{
    *out << row.name;
}

class CleanMeasurementName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanMeasurementName, Derives)
{
    EXPECT_EQ(halvex::common::produce_clean_measurement_name(GetParam().path, GetParam().tag), GetParam().expected);
}

// The tag is looked for in the name without its last extension, and is joined on with an
// underscore only if absent. "run_7.ref" already contains "ref", so nothing is added, and the part
// from the remaining point on is dropped, which leaves "run_7". A path ending in a separator has
// an empty name, so only "_ref" remains. An empty tag adds no underscore.
INSTANTIATE_TEST_SUITE_P(Names, CleanMeasurementName,
                         ::testing::Values(NameCase{"tag_added", "/data/run_7.qv3", "ref", "run_7_ref"},
                                           NameCase{"tag_in_stem", "/data/run_7_ref.qv3", "ref", "run_7_ref"},
                                           NameCase{"tag_after_point", "/data/run_7.ref.qv3", "ref", "run_7"},
                                           NameCase{"trailing_separator", "/data/", "ref", "_ref"},
                                           NameCase{"empty_tag", "/data/run.qv3", "", "run"},
                                           NameCase{"no_extension", "run", "x", "run_x"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DailyUserDir, UsesTheUtcDayWhateverTheTimeZone)
{
    ASSERT_EQ(setenv("TZ", "Asia/Tokyo", 1), 0);
    // The C library takes over a changed TZ for certain only after tzset(), so a conversion to
    // local time would now give the wrong day.
    tzset();
    // 2024-03-05 23:30 UTC is already 6 March in Tokyo.
    const time_point_ns time{std::chrono::seconds(1709681400)};
    EXPECT_EQ(halvex::common::get_daily_based_user_dir(time), fs::path("2024_03_05"));
    EXPECT_EQ(halvex::common::get_daily_based_user_dir(time_point_ns{}), fs::path("1970_01_01"));
}

TEST(SecurePathConversions, RoundTripNonAsciiText)
{
    // One character needs two bytes in UTF-8 and the other four, so both a short and a long
    // sequence are covered in each direction.
    const std::wstring wide = L"/tmp/caf\u00e9/\U0001F600.qv3";
    const fs::path path = halvex::common::to_path_secure(wide);
    EXPECT_EQ(path.string(), "/tmp/caf\xc3\xa9/\xf0\x9f\x98\x80.qv3");
    EXPECT_EQ(halvex::common::to_wstring_secure(path), wide);
}

// The following tests use the process-wide settings store; each runs in its own process.
TEST(HalvexUserPath, CreatesTheDirectoryNamedBySettings)
{
    temp_directory settings;
    temp_directory data;
    // Neither "new" nor "measurements" exists yet, so the lookup has to create the parent as well.
    const fs::path wanted = data.path() / "new" / "measurements";
    settings.write("core.settings", halvex::test::settings_document("<property id=\"measurement_dir\" value=\"" +
                                                                    wanted.string() + "\"/>"));
    halvex::common::settings_file::instance(settings.path().string());
    EXPECT_EQ(halvex::common::get_halvex_user_path(), wanted);
    EXPECT_TRUE(fs::is_directory(wanted));
    const time_point_ns time{std::chrono::seconds(1709681400)};
    EXPECT_EQ(halvex::common::get_daily_based_user_path(time), wanted / "2024_03_05");
}

TEST(HalvexUserPath, FallsBackToHomeWhenTheSettingNamesAFile)
{
    temp_directory settings;
    temp_directory home;
    // A regular file stands where the directory should be, so the configured path exists but
    // cannot be used as a directory.
    const fs::path file = home.write("plain_file", "x");
    settings.write("core.settings", halvex::test::settings_document("<property id=\"measurement_dir\" value=\"" +
                                                                    file.string() + "\"/>"));
    ASSERT_EQ(setenv("HOME", home.path().c_str(), 1), 0);
    halvex::common::settings_file::instance(settings.path().string());
    // Recording starts after the settings are loaded, so the single expected message belongs to
    // the path lookup alone.
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(halvex::common::get_halvex_user_path(), home.path() / "Halvex");
    ASSERT_EQ(sink.texts().size(), 1u);
    EXPECT_EQ(sink.texts()[0],
              "Could not find/create/access user path specified by settings file. Trying default user directory.");
}

TEST(HalvexUserPath, FallsBackToWorkingDirectoryWithoutHome)
{
    temp_directory settings;
    temp_directory work;
    // With no measurement_dir property and no HOME, both earlier choices are ruled out and only
    // the working directory is left.
    settings.write("core.settings", halvex::test::settings_document(""));
    ASSERT_EQ(unsetenv("HOME"), 0);
    fs::current_path(work.path());
    halvex::common::settings_file::instance(settings.path().string());
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(halvex::common::get_halvex_user_path(), work.path() / "Halvex");
    // The missing variable reports itself too; the fallback's own line comes last.
    ASSERT_FALSE(sink.texts().empty());
    EXPECT_EQ(sink.texts().back(),
              "Could not find/create/access user path at default location. Trying current directory.");
    EXPECT_THROW(halvex::get_home_path(), halvex::common::exception_base);
}
}  // namespace
