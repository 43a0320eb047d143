// The view exporter: file names, the text files of data outputs, the pan files, the permissive rule and write
// failures.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/processing/view_exporter.hpp>

#include "view_csv.hpp"
#include "view_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

namespace fs = std::filesystem;

// Runs the exporter on fixture measurements inside a temporary folder and compares what is left
// there, what was logged and what was thrown with exact expectations. The builder below turns a
// folder, a plug-in document and optional settings into a ready exporter, and files_in then lists
// the result as a set of relative paths. Comparing whole sets means an unexpected extra file fails
// a test just as a missing one does. The CSV tests skip the exporter and call the writing
// functions directly, so that they can check the exact text.
std::shared_ptr<const ViewExporter> make_exporter(const fs::path& dir, const std::string& document,
                                                  const SettingsArgs& args = {})
{
    return std::make_shared<const ViewExporter>(settings_in(dir, args),
                                                std::make_shared<const ViewExportSettings>(document));
}

/// The names of the regular files below `dir`, relative to it.
std::set<std::string> files_in(const fs::path& dir)
{
    // A sorted set is used because directory iteration has no defined order. Folders are skipped,
    // so an empty subfolder does not show up, while a file in one keeps its folder part, as in
    // "sub/m2p_d.csv".
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            names.insert(fs::relative(entry.path(), dir).string());
        }
    }
    return names;
}

// One naming case: the outputs placed in a plug-in called "ndvi" and the complete set of files one
// export must leave behind.
struct NameCase {
    std::string name;
    std::string body;
    std::set<std::string> files;
};

class ViewExportNames : public ::testing::TestWithParam<NameCase> {};

// The measurement has a cube but no preview or pan and is named "m_0001", so each expected file
// name starts with that base.
TEST_P(ViewExportNames, JoinBaseNamePluginNameAndOutputId)
{
    TempDir dir;
    make_exporter(dir.path(), view_document(GetParam().body, "ndvi"))->apply(view_measurement({}));
    EXPECT_EQ(files_in(dir.path()), GetParam().files);
}

// Images get an underscore between base and plug-in name, data files do not: "m_0001_ndvi.tiff"
// against "m_0001ndvi_index.csv". An id that is empty or equals the plug-in name is not appended,
// which is why image "ndvi" gives no second "ndvi". The channel number is added only for several
// channels: the five-channel cube gives _0 to _4, the single band "w" no number.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ViewExportNames,
    ::testing::Values(NameCase{"image_and_data",
                               image_output("ndvi") + data_output("index"),
                               {"m_0001_ndvi.tiff", "m_0001ndvi_index.csv"}},
                      NameCase{"empty_id", "<output_data><variable ref=\"w\"/></output_data>", {"m_0001ndvi.csv"}},
                      NameCase{"id_is_plugin_name", data_output("ndvi"), {"m_0001ndvi.csv"}},
                      NameCase{"one_file_per_channel",
                               "<output_data id=\"c\"><cube/></output_data>",
                               {"m_0001ndvi_c_0.csv", "m_0001ndvi_c_1.csv", "m_0001ndvi_c_2.csv", "m_0001ndvi_c_3.csv",
                                "m_0001ndvi_c_4.csv"}}),
    [](const auto& info) { return info.param.name; });

// The base name joins the session file's stem and the measurement name, "scan" and "m1" giving
// "scan_m1", but a stem equal to the name is not repeated, so "m1.qv3s" gives just "m1".
TEST(ViewExport, BaseNameOfASessionFileMeasurementAndTwoComponentPath)
{
    TempDir dir;
    const auto exporter = make_exporter(dir.path(), view_document(data_output("d"), "p"));
    exporter->apply(view_measurement({}, "m1", "/data/scan.qv3s"));
    exporter->apply(view_measurement({}, "m1", "/data/m1.qv3s"));
    // Of the path argument only the folder part counts: "sub" is kept, while "ignored.name" gives
    // way to the measurement name.
    exporter->apply(view_measurement({}, "m2"), "sub/ignored.name");
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"scan_m1p_d.csv", "m1p_d.csv", "sub/m2p_d.csv"}));
}

// Numbers carry six significant digits, as with %g: 1/3 becomes 0.333333, and 1e6 switches to the
// exponent form because its exponent reaches the precision. The last value of a row has a
// semicolon too.
TEST(ViewExportCsv, WritesRowsOfGValuesEachEndedBySemicolon)
{
    TempDir dir;
    const std::vector<float> values{0.5F, 1.0F / 3.0F, 1e6F, -2.0F, 0.0F, 123456789.0F};
    const auto file = (dir.path() / "one.csv").string();
    // Three columns and two rows, then one channel in total and channel index 0, so the six values
    // fill two lines of three.
    detail::write_csv_channel(file, values.data(), 3, 2, 1, 0);
    EXPECT_EQ(read_file(file), "0.5;0.333333;1e+06;\n-2;0;1.23457e+08;\n");
}

TEST(ViewExportCsv, WritesOneFilePerChannelAndNothingForNoChannels)
{
    TempDir dir;
    // Channels are interleaved, so channel c of pixel p is value 3 * p + c; file v_1 therefore
    // holds 1 and 4.
    const auto item = ramp_item<float>(2, 1, 3);  // pixel 0: 0 1 2, pixel 1: 3 4 5
    detail::write_view_data((dir.path() / "v").string(), "v", *item);
    EXPECT_EQ(read_file(dir.path() / "v_0.csv"), "0;3;\n");
    EXPECT_EQ(read_file(dir.path() / "v_1.csv"), "1;4;\n");
    EXPECT_EQ(read_file(dir.path() / "v_2.csv"), "2;5;\n");

    // Recording starts only here, so the error list below belongs to the empty export alone.
    const LogRecording log;
    // create takes rows before columns, the reverse of ramp_item. The third extent, zero channels,
    // is what makes this item empty.
    const auto empty = data::GenericData<float>::create(1, 2, 0, data::MemoryFactory::FactoryArgs{});
    detail::write_view_data((dir.path() / "e").string(), "e", *empty);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Empty view data 'e'."});
    EXPECT_FALSE(fs::exists(dir.path() / "e.csv"));
}

// One pan case: the outputs of plug-in "p", what the measurement holds, the permissive flag, and
// the exact files and error texts expected.
struct PanCase {
    std::string name;
    std::string body;
    ViewItems items;
    bool permissive;
    std::set<std::string> files;
    std::vector<std::string> errors;
};

class ViewExportPan : public ::testing::TestWithParam<PanCase> {};

// The pan is requested in each case; the cases differ in whether the measurement has one and
// whether its absence is tolerated.
TEST_P(ViewExportPan, WritesThePanOnceOrAppliesThePermissiveRule)
{
    const auto& c = GetParam();
    TempDir dir;
    SettingsArgs args;
    args.add_pan = true;
    args.pan_scale = 1.0;
    args.permissive = c.permissive;
    // The recording must exist before the export runs. The error texts are compared as a vector,
    // so their order matters too.
    const LogRecording log;
    make_exporter(dir.path(), view_document(c.body, "p"), args)->apply(view_measurement(c.items));
    EXPECT_EQ(files_in(dir.path()), c.files);
    EXPECT_EQ(log.errors(), c.errors);
}

// The braces of ViewItems read cube, preview, pan: {true, false, true} has a pan and {} has none.
// The pan file appears even when the plug-in has no image output. In the permissive case both
// errors are logged, yet the image is still written.
INSTANTIATE_TEST_SUITE_P(AddPan, ViewExportPan,
                         ::testing::Values(PanCase{"data_only_writes_own_pan",
                                                   data_output("d"),
                                                   {true, false, true},
                                                   false,
                                                   {"m_0001p_d.csv", "m_0001_pan.tiff"},
                                                   {}},
                                           PanCase{"images_write_pan_once",
                                                   image_output("a") + image_output("b"),
                                                   {true, false, true},
                                                   false,
                                                   {"m_0001_p_a.tiff", "m_0001_p_b.tiff", "m_0001_pan.tiff"},
                                                   {}},
                                           PanCase{"permissive_without_pan",
                                                   image_output("a"),
                                                   {},
                                                   true,
                                                   {"m_0001_p_a.tiff"},
                                                   {"Missing panchromatic image.",
                                                    "Panchromatic image output requested, but not available."}}),
                         [](const auto& info) { return info.param.name; });

// Covers the two refusals, a missing pan when one is requested and a missing cube, and checks at
// the end that none of the three attempts left a file.
TEST(ViewExport, RefusesWhatItCannotExport)
{
    TempDir dir;
    const auto document = view_document(image_output("a"), "p");
    // No pan while one is asked for, not permissive.
    SettingsArgs add_pan;
    add_pan.add_pan = true;
    expect_refusal<common::exception_invalid_state>(
        [&] { make_exporter(dir.path(), document, add_pan)->apply(view_measurement({})); },
        "Missing panchromatic image.");
    // No cube, permissive or not.
    for (const bool permissive : {false, true}) {
        // The cube is required whatever the flag says, so both values must end in the same
        // exception and the same logged error.
        SettingsArgs args;
        args.permissive = permissive;
        // Created inside the loop so that each pass sees only its own error; one recording for
        // both would hold the text twice.
        const LogRecording log;
        expect_refusal<common::exception_invalid_value>(
            [&] {
                // Preview and pan are present here, which leaves the missing cube as the reason
                // for the refusal.
                make_exporter(dir.path(), document, args)->apply(view_measurement({false, true, true}));
            },
            "invalid value exception");
        EXPECT_EQ(log.errors(), std::vector<std::string>{"Cube could not be processed."});
    }
    EXPECT_TRUE(files_in(dir.path()).empty());
}

// A folder carrying the output's name cannot be opened as a file, so the write fails without any
// change of permissions. The CSV and TIFF routes are tried separately, each with a document that
// writes only its own kind.
TEST(ViewExport, ReportsAFileItCannotWrite)
{
    TempDir dir;
    fs::create_directory(dir.path() / "m_0001p_d.csv");  // a folder where the file belongs
    EXPECT_THROW(make_exporter(dir.path(), view_document(data_output("d"), "p"))->apply(view_measurement({})),
                 common::exception_filesystem);
    fs::create_directory(dir.path() / "m_0001_p_a.tiff");
    EXPECT_THROW(make_exporter(dir.path(), view_document(image_output("a"), "p"))->apply(view_measurement({})),
                 common::exception_filesystem);
}

// Building the exporter is already enough to throw; nothing is applied. One document has the
// separator in the plug-in name, the other in an output id, since both become part of file names.
TEST(ViewExport, PluginNamesAndIdsCannotLeaveTheFolder)
{
    TempDir dir;
    for (const auto& document : {view_document(data_output("d"), "../up"), view_document(data_output("a/b"), "p")}) {
        EXPECT_THROW(make_exporter(dir.path(), document), common::exception_base) << document;
    }
}

}  // namespace
}  // namespace halvex::processing::testing
