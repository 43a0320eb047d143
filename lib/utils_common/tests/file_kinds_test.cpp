/*
 * Pins how halvex::common sorts files into measurement, session, settings and other kinds. A table
 * of paths runs through one parameterised test that asks the predicate chosen by the row, and two
 * plain tests check the extension comparison on bare strings. The last tests work in a temporary
 * directory, because get_file_type also looks at the disk: a directory wins over its extension, a
 * known extension wins over existence, and existence only separates other from missing.
 */
#include <halvex/common/file_kinds.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/test/temp_directory.hpp>

namespace {
namespace hc = halvex::common;
namespace fs = std::filesystem;

enum class kind {
    measurement,
    session,
    settings
};

// One table row. The name becomes the test's suffix, so googletest needs it unique and made of
// letters, digits or underscores.
struct KindRow {
    const char* name;
    std::string path;
    kind tested;
    bool expected;
};
void PrintTo(const KindRow& row, std::ostream* out)
{
    *out << row.name;
}

class FileKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(FileKinds, RecognisedByExtensionAlone)
{
    const auto& row = GetParam();
    // A new kind needs its own case here, since a row whose kind has none would check nothing.
    switch (row.tested) {
    case kind::measurement: EXPECT_EQ(hc::is_measurement_file(row.path), row.expected); break;
    case kind::session: EXPECT_EQ(hc::is_session_file(row.path), row.expected); break;
    case kind::settings: EXPECT_EQ(hc::is_settings_file(row.path), row.expected); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FileKinds,
                         ::testing::Values(KindRow{"measurement_lower", "run.qv3", kind::measurement, true},
                                           KindRow{"measurement_upper", "run.QV3", kind::measurement, true},
                                           KindRow{"measurement_mixed", "dir.x/run.Qv3", kind::measurement, true},
                                           KindRow{"measurement_not_session", "run.qv3s", kind::measurement, false},
                                           KindRow{"measurement_backup", "run.qv3.bak", kind::measurement, false},
                                           KindRow{"measurement_name_without_point", "qv3", kind::measurement, false},
                                           KindRow{"measurement_directory_part_only", "a.qv3/run", kind::measurement,
                                                   false},
                                           KindRow{"session_recording", "x.qv3s", kind::session, true},
                                           KindRow{"session_calibration", "x.QV3C", kind::session, true},
                                           KindRow{"session_not_measurement", "x.qv3", kind::session, false},
                                           KindRow{"settings_mixed_case", "core.SeTTings", kind::settings, true},
                                           KindRow{"settings_other", "core.setting", kind::settings, false},
                                           KindRow{"settings_hidden_name_only", ".settings", kind::settings, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(IsExtension, LeadingPointOptional)
{
    EXPECT_TRUE(hc::is_extension("core.settings", "settings"));
    EXPECT_TRUE(hc::is_extension("core.settings", ".settings"));
    // An empty extension asks for a name that has none: README fits, README.md does not.
    EXPECT_TRUE(hc::is_extension("README", ""));
    EXPECT_FALSE(hc::is_extension("README.md", ""));
}

TEST(IsExtension, UnexpectedCharactersNeverMatch)
{
    // The text after the point equals the requested extension, yet the space alone rules out a
    // match.
    EXPECT_FALSE(hc::is_extension("run.q v3", "q v3"));
    EXPECT_FALSE(hc::is_extension("run.qv\xC3\xA4", "qv\xC3\xA4"));  // ä
    EXPECT_FALSE(hc::is_extension("run.qv3", "qv\xFF"));             // not UTF-8: no match, no exception
}

// A fresh directory per test, removed afterwards.
class FileTypeOnDisk : public ::testing::Test {
protected:
    // Declared before dir_, which refers to the path inside it; members are initialised in this
    // order.
    halvex::test::temp_directory directory_;
    const fs::path& dir_ = directory_.path();
};

TEST_F(FileTypeOnDisk, DirectoryFirstThenExtensionThenExistence)
{
    fs::create_directory(dir_ / "data.qv3");
    std::ofstream(dir_ / "notes.txt") << "x";
    std::ofstream(dir_ / "core.settings") << "x";
    EXPECT_EQ(hc::get_file_type(dir_ / "data.qv3"), hc::file_type::directory);
    // The three run files do not exist, so their types come from the extension alone.
    EXPECT_EQ(hc::get_file_type(dir_ / "run.qv3s"), hc::file_type::session);
    EXPECT_EQ(hc::get_file_type(dir_ / "run.qv3c"), hc::file_type::session);
    EXPECT_EQ(hc::get_file_type(dir_ / "run.qv3"), hc::file_type::measurement);
    EXPECT_EQ(hc::get_file_type(dir_ / "core.settings"), hc::file_type::settings);
    EXPECT_EQ(hc::get_file_type(dir_ / "notes.txt"), hc::file_type::other);
    EXPECT_EQ(hc::get_file_type(dir_ / "missing.txt"), hc::file_type::missing);
}

TEST_F(FileTypeOnDisk, LinksAreFollowed)
{
    fs::create_directory(dir_ / "target");
    // The link's own name would make it a measurement; the directory it points to decides instead.
    fs::create_directory_symlink(dir_ / "target", dir_ / "link.qv3");
    EXPECT_EQ(hc::get_file_type(dir_ / "link.qv3"), hc::file_type::directory);
}
}  // namespace
