// How the exporters put their files on disk: a symbolic link planted at the name of any file an exporter writes
// (live or dangling) is replaced, never written through; an export folder that cannot be made is a clear failure;
// libtiff's messages go to the log, not to standard error.
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/processing/cube_exporter.hpp>
#include <halvex/processing/envi_exporter.hpp>
#include <halvex/processing/exif_export.hpp>
#include <halvex/processing/tiff_exporter.hpp>
#include <halvex/processing/view_exporter.hpp>
#include <halvex/test/recording_sink.hpp>

#include "cube_export_fixtures.hpp"
#include "view_fixtures.hpp"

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

using Export = std::function<void(const fs::path& folder)>;

Export envi_export()
{
    return [](const fs::path& folder) {
        EnviExporter(settings_in(folder), std::make_shared<const EnviExportSettings>()).apply(raw_cube());
    };
}

Export tiff_export(TiffFormat::TiffFormat format)
{
    return [format](const fs::path& folder) {
        TiffExporter(settings_in(folder),
                     std::make_shared<const TiffExportSettings>(format, CompressionAlgorithm::None))
            .apply(raw_cube());
    };
}

Export view_export(const std::string& body)
{
    return [body](const fs::path& folder) {
        ViewExporter(settings_in(folder), std::make_shared<const ViewExportSettings>(view_document(body, "p")))
            .apply(view_measurement({}));
    };
}

// Overwriting on: a file already at the name is replaced by design, so only the link's fate is tested.
Export cube_export(bool session_file)
{
    return [session_file](const fs::path& folder) {
        const fs::path source = folder.parent_path() / "source";
        auto exporter = cube_exporter(folder, CubeArgs{.overwrite = true, .session_file = session_file});
        auto frame = recorded_frame(source, "m");
        add_cube(*frame);
        add_preview(*frame, cv::Scalar(0, 0, 255));
        EXPECT_TRUE(exporter->apply(frame));
    };
}

// One file an export writes, with a link planted at its name beforehand.
struct PlantedLink {
    const char* name;
    Export run;
    std::string target;
};

void PrintTo(const PlantedLink& row, std::ostream* out)
{
    *out << row.name;
}

// Each file with a link to a file outside the folder, and with a dangling one (which a plain open would follow
// and create the file outside).
class ExportTargets : public ::testing::TestWithParam<std::tuple<PlantedLink, bool>> {};

TEST_P(ExportTargets, ReplaceALinkInsteadOfWritingThroughIt)
{
    const auto& [row, dangling] = GetParam();
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    if (!dangling) {
        dir.write("outside/kept", "not to be overwritten");
    }
    const fs::path target = dir.path() / "export" / row.target;
    fs::create_directories(target.parent_path());
    fs::create_symlink(outside / "kept", target);
    row.run(dir.path() / "export");
    if (dangling) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "kept"))) << "created through the link";
    } else {
        EXPECT_EQ(read_file(outside / "kept"), "not to be overwritten");
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_GT(fs::file_size(target), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExportTargets,
    ::testing::Combine(
        ::testing::Values(PlantedLink{"envi_header", envi_export(), "m_raw.hdr"},
                          PlantedLink{"envi_data", envi_export(), "m_raw"},
                          PlantedLink{"tiff_multi_channel", tiff_export(TiffFormat::MultiChannel), "m_raw.tiff"},
                          PlantedLink{"tiff_multi_page", tiff_export(TiffFormat::MultiPage), "m_raw.tiff"},
                          PlantedLink{"tiff_single", tiff_export(TiffFormat::Single), "m_raw_600nm.tiff"},
                          PlantedLink{"view_csv", view_export(data_output("d")), "m_0001p_d.csv"},
                          PlantedLink{"view_tiff", view_export(image_output("a")), "m_0001_p_a.tiff"},
                          PlantedLink{"session_file", cube_export(true), "run_007.qv3s"},
                          PlantedLink{"session_info", cube_export(true), "run_007.info"},
                          PlantedLink{"measurement_file", cube_export(false), "m.qv3"},
                          PlantedLink{"calibration_file", cube_export(false), "Calibration/" + factory_name},
                          PlantedLink{"calibration_delta", cube_export(false), "Calibration/" + delta_name}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_dangling" : "_live");
    });

// An export folder with a file in its place: the exporters refuse with a status and a text, nothing else.
class ExportFolders : public ::testing::TestWithParam<PlantedLink> {};

TEST_P(ExportFolders, ThatIsAFileIsAClearFailure)
{
    TempDir dir;
    dir.write("file", "x");
    try {
        GetParam().run(dir.path() / "file");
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
