// Names that are not UTF-8 (a folder, a measurement name, a serial number, a display name) through the C interface:
// a load, the processing and every export kind end with their own status and a readable text, never with an
// "unhandled exception" or a lost export. Each test is its own process: the library is started once.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/build_paths.hpp>
#include <halvex/test/temp_directory.hpp>

#include "processing_fixture_files.hpp"
#include "vurex.h"

namespace {
namespace fs = std::filesystem;

std::string last_error()
{
    return vurex_get_last_error_msg();
}

class NonUtf8 : public ::testing::Test {
public:  // the rows reach the helpers
    void SetUp() override
    {
        const std::string sample = (halvex::test::sample_calibrations() / "simproduct" / "init.xml").string();
        for (const std::string& command :
             {halvex::test::make_processing_fixtures_program().string() + " '" + folder_.string() + "' '" + sample +
                  "' > /dev/null",
              halvex::test::make_fixtures_program().string() + " '" + folder_.string() + "' > /dev/null"}) {
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        fs::create_directories(folder_ / "settings");
        ASSERT_EQ(vurex_init((folder_ / "settings").c_str(), VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK) << last_error();
    }
    void TearDown() override { EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK); }

    int load(const fs::path& path) const
    {
        int handle = 0;
        EXPECT_EQ(vurex_measurement_load(path.c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }

    /// A copy of `base` beside it with every occurrence of each text replaced by its replacement (of the same
    /// length); at least one must occur.
    fs::path patched(const fs::path& base, const std::vector<std::pair<std::string, std::string>>& replacements) const
    {
        std::ifstream in(base, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t replaced = 0;
        for (const auto& [text, replacement] : replacements) {
            for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at)) {
                bytes.replace(at, text.size(), replacement);
                ++replaced;
            }
        }
        EXPECT_GT(replaced, 0U) << base;
        fs::path path = base;
        path.replace_filename("patched_" + base.filename().string());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    halvex::test::temp_directory directory_;
    const fs::path& folder_ = directory_.path();
};

// How a row makes a measurement handle from a fixture file.
struct Row {
    const char* name;
    std::function<int(NonUtf8&, const fs::path& base)> make;
    const char* tiff_file;  // the TIFF export's file of the cube measurement
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// A text as a message shows it: the bytes that are no UTF-8 (this test uses 0xFE and 0xFF) replaced by U+FFFD.
std::string as_shown(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte == 0xFE || byte == 0xFF ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    }
    return out;
}

// A status that is OK, or an error whose text is the library's own refusal.
::testing::AssertionResult ok(int status, const char* call)
{
    if (status == VUREX_STATUS_OK) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << call << " gave " << status << ": " << last_error();
}

vurex_export_general_settings_t general(const fs::path& folder)
{
    return vurex_test::export_general_settings(folder);
}

vurex_export_cube_settings_t cube_settings(bool session_file)
{
    vurex_export_cube_settings_t record{};
    record.allow_session_file = session_file ? 1 : 0;
    record.allow_fragmentation = 1;
    record.allow_overwrite = 1;
    record.write_info_file = 1;
    record.soft_limit = 4;
    record.hard_limit = 8;
    record.max_queue_time = 1000;
    record.fps = -1.0;
    return record;
}

class NonUtf8Run : public NonUtf8, public ::testing::WithParamInterface<Row> {};

TEST_P(NonUtf8Run, LoadProcessAndEveryExportEndWithTheirStatus)
{
    // A raw frame of the plain sample calibration, processed as a preview (the simulated product makes no cube).
    const int scene = GetParam().make(*this, folder_ / "named" / "scene.qv3");
    ASSERT_NE(scene, 0);
    int calibration = 0;
    ASSERT_EQ(vurex_calib_create_from_path((halvex::test::sample_calibrations() / "simproduct").c_str(), &calibration),
              VUREX_STATUS_OK)
        << last_error();
    int context = 0;
    ASSERT_EQ(vurex_proc_cont_create_from_calib(calibration, &context), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_proc_cont_set_args(context, vurex_proc_args_t{VUREX_PROCESSING_MODE_PREVIEW, 0}), VUREX_STATUS_OK);
    EXPECT_TRUE(ok(vurex_proc_cont_apply(context, scene), "vurex_proc_cont_apply"));

    // A measurement with a cube, through every export kind.
    const int measurement = GetParam().make(*this, folder_ / "items.qv3");
    ASSERT_NE(measurement, 0);
    const fs::path out = folder_ / "export";
    int exporter = 0;
    ASSERT_EQ(vurex_exporter_create_tiff(&exporter, general(out / "tiff"), vurex_export_tiff_settings_t{0, 2}),
              VUREX_STATUS_OK);
    EXPECT_TRUE(ok(vurex_exporter_apply(exporter, measurement), "TIFF export"));
    // A TIFF export that fails says so, naming the file.
    fs::create_directories(out / "blocked" / GetParam().tiff_file);
    ASSERT_EQ(vurex_exporter_create_tiff(&exporter, general(out / "blocked"), vurex_export_tiff_settings_t{0, 2}),
              VUREX_STATUS_OK);
    EXPECT_EQ(vurex_exporter_apply(exporter, measurement), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(),
              as_shown("Failed to write Tiff file '" + (out / "blocked" / GetParam().tiff_file).string() + "'."));
    ASSERT_EQ(vurex_exporter_create_envi(&exporter, general(out / "envi")), VUREX_STATUS_OK);
    EXPECT_TRUE(ok(vurex_exporter_apply(exporter, measurement), "ENVI export"));
    for (const bool session_file : {true, false}) {
        ASSERT_EQ(vurex_exporter_create_cube(&exporter, general(out / (session_file ? "session" : "measurement")),
                                             cube_settings(session_file)),
                  VUREX_STATUS_OK);
        EXPECT_TRUE(ok(vurex_exporter_apply(exporter, measurement), "cube export"));
        // The processed frame names a calibration that is not beside it in every row: the export says so in the log.
        EXPECT_TRUE(ok(vurex_exporter_apply(exporter, scene), "cube export of the processed frame"));
        EXPECT_TRUE(ok(vurex_exporter_flush(exporter), "cube export flush"));
        EXPECT_TRUE(ok(vurex_exporter_free(&exporter), "cube export close"));
    }
    for (const char* kind : {"tiff", "envi", "session", "measurement"}) {
        EXPECT_TRUE(fs::exists(out / kind) && !fs::is_empty(out / kind)) << kind << " left no file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NonUtf8Run,
    ::testing::Values(
        Row{"folder",
            [](NonUtf8& t, const fs::path& base) {
                // Saved into, and loaded from, a folder whose name is not UTF-8.
                const int loaded = t.load(base);
                const fs::path folder = t.folder_ / "f\xFFolder";
                EXPECT_EQ(vurex_measurement_save(loaded, folder.c_str(), vurex_save_args_t{}), VUREX_STATUS_OK)
                    << last_error();
                return t.load(folder / base.filename());
            },
            "items_ref.tiff"},
        Row{"measurement_name",
            [](NonUtf8& t, const fs::path& base) {
                const int loaded = t.load(base);
                EXPECT_EQ(vurex_measurement_set_name(loaded, "sc\xFF\xFEne"), VUREX_STATUS_OK) << last_error();
                return loaded;
            },
            "sc\xFF\xFEne_ref.tiff"},
        Row{"serial_number",
            [](NonUtf8& t, const fs::path& base) {
                return t.load(t.patched(base, {{"SIM-0000", "SIM-\xFF\xFE"
                                                            "00"},
                                               {"SN-0042", "SN-\xFF\xFE"
                                                           "42"}}));
            },
            "patched_items_ref.tiff"},
        Row{"display_name",
            [](NonUtf8& t, const fs::path& base) {
                return t.load(t.patched(base, {{"Simulated Product", "Simulated\xFFProduct"},
                                               {"Sim Cam", "Sim\xFF"
                                                           "Cam"}}));
            },
            "patched_items_ref.tiff"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
