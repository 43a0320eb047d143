// How the TIFF and ENVI exporters put their files on disk: a symbolic link planted at a target's name is replaced,
// never written through; an export folder that cannot be made is a clear failure; libtiff's messages go to the log,
// not to standard error.
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/processing/envi_exporter.hpp>
#include <halvex/processing/exif_export.hpp>
#include <halvex/processing/tiff_exporter.hpp>
#include <halvex/test/recording_sink.hpp>

#include "exporter_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

namespace fs = std::filesystem;
using TempDir = halvex::test::temp_directory;

std::shared_ptr<data::Measurement> raw_cube()
{
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned short>(4, 3, 2), {500, 600}, data::CaptureMode::Cube_Raw);
    return m;
}

using Export = std::function<void(const std::shared_ptr<const GeneralExportSettings>&)>;

Export envi_export()
{
    return [](const auto& settings) {
        EnviExporter(settings, std::make_shared<const EnviExportSettings>()).apply(raw_cube());
    };
}

Export tiff_export(TiffFormat::TiffFormat format)
{
    return [format](const auto& settings) {
        TiffExporter(settings, std::make_shared<const TiffExportSettings>(format, CompressionAlgorithm::None))
            .apply(raw_cube());
    };
}

// One file an export writes, with a link planted at its name beforehand.
struct PlantedLink {
    const char* name;
    Export run;
    const char* target;
};

void PrintTo(const PlantedLink& row, std::ostream* out)
{
    *out << row.name;
}

class ExportTargets : public ::testing::TestWithParam<PlantedLink> {};

TEST_P(ExportTargets, ReplaceALinkInsteadOfWritingThroughIt)
{
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    dir.write("outside/kept", "not to be overwritten");
    fs::create_directories(dir.path() / "export");
    const fs::path target = dir.path() / "export" / GetParam().target;
    fs::create_symlink(outside / "kept", target);
    GetParam().run(settings_in(dir.path() / "export"));
    EXPECT_EQ(read_file(outside / "kept"), "not to be overwritten");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_GT(fs::file_size(target), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExportTargets,
    ::testing::Values(PlantedLink{"envi_header", envi_export(), "m_raw.hdr"},
                      PlantedLink{"envi_data", envi_export(), "m_raw"},
                      PlantedLink{"tiff_multi_channel", tiff_export(TiffFormat::MultiChannel), "m_raw.tiff"},
                      PlantedLink{"tiff_multi_page", tiff_export(TiffFormat::MultiPage), "m_raw.tiff"},
                      PlantedLink{"tiff_single", tiff_export(TiffFormat::Single), "m_raw_600nm.tiff"}),
    [](const auto& row) { return std::string(row.param.name); });

// An export folder with a file in its place: the exporters refuse with a status and a text, nothing else.
class ExportFolders : public ::testing::TestWithParam<PlantedLink> {};

TEST_P(ExportFolders, ThatIsAFileIsAClearFailure)
{
    TempDir dir;
    dir.write("file", "x");
    try {
        GetParam().run(settings_in(dir.path() / "file"));
        FAIL() << "the export went on";
    } catch (const common::exception_filesystem& error) {
        EXPECT_EQ(get_msgid(error.message())
                      .rfind("Could not create the export folder '" + (dir.path() / "file").string() + "': ", 0),
                  0U)
            << get_msgid(error.message());
    }
    EXPECT_EQ(read_file(dir.path() / "file"), "x");
}

INSTANTIATE_TEST_SUITE_P(Exporters, ExportFolders,
                         ::testing::Values(PlantedLink{"envi", envi_export(), ""},
                                           PlantedLink{"tiff", tiff_export(TiffFormat::MultiPage), ""}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TiffMessages, GoToTheLogNotToStandardError)
{
    TempDir dir;
    const auto m = raw_cube();
    const auto missing = (dir.path() / "none" / "w.tiff").string();
    std::uint8_t pixel = 1;
    halvex::test::scoped_recording_sink sink;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(writeTiffExif(m, missing, &pixel, 1, 1, 1, 1, 1, {}, true, false, 1.0, nullptr, 0, 0, 0, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto errors = halvex::test::texts_at(sink, common::level::error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Failed to write Tiff file '" + missing + "'.");
}

}  // namespace
}  // namespace halvex::processing::testing
