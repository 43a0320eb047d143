// The conventions the file exporters share, seen through the ENVI exporter: target directory, base names,
// capture-mode suffixes, the pan-sharpening step and the permissive rule; and, through both ENVI and TIFF, an export
// whose channel selection leaves nothing to write.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/processing/envi_exporter.hpp>
#include <halvex/processing/tiff_exporter.hpp>
#include <halvex/test/recording_sink.hpp>

#include "exporter_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

// Exports small measurements built in code into a temporary directory and judges the outcome by
// the files found there, the exception thrown or the messages logged. Settings come from
// settings_in, and this helper or tiff_in turns them into an exporter. The parameterised suites
// keep one test body and vary the names, modes or flags in their rows. Tests that expect a refusal
// also check, where files could have been left behind, that none were.
std::shared_ptr<EnviExporter> envi(const std::shared_ptr<const GeneralExportSettings>& settings)
{
    return std::make_shared<EnviExporter>(settings, std::make_shared<const EnviExportSettings>());
}

// The cube holds 4 * 3 * 2 = 24 samples of two bytes, 48 bytes in all, with element i equal to i.
// Cube_Raw is what gives the exported files the "_raw" ending the tests look for.
std::shared_ptr<data::Measurement> raw_measurement(const std::string& folder, const std::string& name)
{
    auto m = bare_measurement(folder, name);
    add_cube(*m, ramp_item<unsigned short>(4, 3, 2), {500, 600}, data::CaptureMode::Cube_Raw);
    return m;
}

TEST(ExportTarget, TwoArgumentApplyUsesTheParentOfThePathOnly)
{
    TempDir dir;
    const auto exporter = envi(settings_in(dir.path()));
    // Only "a/b" is taken from the path, below the export directory, and the missing folders are
    // created. The file name still comes from the measurement, so "ignored_name" appears nowhere.
    EXPECT_TRUE(exporter->apply(raw_measurement("", "m1"), "a/b/ignored_name"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "a/b/m1_raw"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "a/b/m1_raw.hdr"));
    // A path without a parent part adds no folder, so the file lands in the export directory
    // itself.
    EXPECT_TRUE(exporter->apply(raw_measurement("", "m2"), "just_a_name"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "m2_raw"));
    EXPECT_TRUE(exporter->apply(raw_measurement("", "m3")));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "m3_raw.hdr"));
}

// The expected name leaves out the "_raw.hdr" that the test appends.
struct BaseNameCase {
    const char* name;
    const char* folder;
    const char* measurement;
    const char* expected;
};

class ExportBaseName : public ::testing::TestWithParam<BaseNameCase> {};

TEST_P(ExportBaseName, FollowsTheSessionFile)
{
    TempDir dir;
    envi(settings_in(dir.path()))->apply(raw_measurement(GetParam().folder, GetParam().measurement));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / (std::string(GetParam().expected) + "_raw.hdr")));
}

// A ".qv3s" path puts its stem before the measurement name: "scan" and "m1" give "scan_m1". When
// both are equal the name is not doubled, so "m1.qv3s" with "m1" gives "m1". A plain folder or an
// empty one adds nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ExportBaseName,
                         ::testing::Values(BaseNameCase{"session", "/data/scan.qv3s", "m1", "scan_m1"},
                                           BaseNameCase{"session_named_after_it", "/data/m1.qv3s", "m1", "m1"},
                                           BaseNameCase{"folder", "/data/scans", "m1", "m1"},
                                           BaseNameCase{"new_measurement", "", "m1", "m1"}),
                         [](const auto& row) { return std::string(row.param.name); });

class RefusedNames : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedNames, NamesThatLeaveTheTargetDirectory)
{
    TempDir dir;
    const auto target = dir.path() / "target";
    expect_refusal<common::exception_invalid_argument>(
        [&] { envi(settings_in(target))->apply(raw_measurement("", GetParam())); },
        "export name \"" + std::string(GetParam()) + "\" is not a plain file name");
    // is_empty throws if the path does not exist, so this line also needs the target folder to
    // have been created before the name was refused.
    EXPECT_TRUE(std::filesystem::is_empty(target));
    // The one entry counted is "target" itself. A file written for "../escape" would sit beside it
    // and make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// No name generator is passed, so gtest numbers the cases 0 to 3; the strings hold characters that
// a test name may not contain. The last one has a single backslash, which is refused although
// Linux allows it in file names.
INSTANTIATE_TEST_SUITE_P(Names, RefusedNames, ::testing::Values("../escape", "a/b", "..", "back\\slash"));

// An empty suffix means that the data file is called just "m", as for flat-field and preview
// cubes.
struct SuffixCase {
    const char* name;
    data::CaptureMode::CaptureMode mode;
    const char* suffix;
};

class CaptureModeSuffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(CaptureModeSuffix, EndsTheBaseName)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<float>(4, 3, 2), {500, 600}, GetParam().mode);
    envi(settings_in(dir.path()))->apply(m);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / (std::string("m") + GetParam().suffix)));
}

INSTANTIATE_TEST_SUITE_P(Modes, CaptureModeSuffix,
                         ::testing::Values(SuffixCase{"raw", data::CaptureMode::Cube_Raw, "_raw"},
                                           SuffixCase{"dark_subtract", data::CaptureMode::Cube_DarkSubtract, "_ds"},
                                           SuffixCase{"reflectance", data::CaptureMode::Cube_Reflectance, "_ref"},
                                           SuffixCase{"radiance", data::CaptureMode::Cube_SpectralRadiance, "_sprad"},
                                           SuffixCase{"flat_field", data::CaptureMode::Cube_FlatFielding, ""},
                                           SuffixCase{"preview", data::CaptureMode::Preview, ""}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PanSharpeningStep, UnprocessedMeasurementsAreRefused)
{
    TempDir dir;
    const auto exporter = envi(settings_in(dir.path()));
    // Without any element under the cube name, the export stops before it looks at a type.
    expect_refusal<common::exception_invalid_argument>([&] { exporter->apply(bare_measurement("", "m")); },
                                                       "Measurement is not processed.");
    // Here the image is stored bare, without the ProcDataGen that add_cube wraps around it. The
    // element exists but has the wrong type, so a different exception is expected than for a
    // missing one.
    auto not_a_cube = bare_measurement("", "m");
    not_a_cube->addDataElement(data::literals::cube_name, {ramp_item<float>(4, 3, 2)});
    expect_refusal<common::exception_cast_error>([&] { exporter->apply(not_a_cube); }, "Unkown data type.");
}

TEST(PanSharpeningStep, UnusablePanHidesPan16)
{
    TempDir dir;
    auto m = raw_measurement("", "m");
    // A processed-data element is no image: "pan" is unusable, and "pan_16" is not looked at.
    m->addDataElement(data::literals::pan_name, m->getData().at(data::literals::cube_name));
    m->addDataElement(data::literals::pan_name16, {ramp_item<unsigned short>(8, 6, 1)});
    // Both values are needed to switch sharpening on, since SettingsArgs defaults to scale 0 and
    // Noop. The permissive flag stays false, so the unusable pan throws instead of being skipped.
    SettingsArgs args;
    args.pan_scale = 1.0;
    args.algorithm = Algorithm::HalvexMacroPixel;
    expect_refusal<common::exception_invalid_state>([&] { envi(settings_in(dir.path(), args))->apply(m); },
                                                    "Pan-sharpening failed.");
    // With "pan" gone, "pan_16" is used and the same settings succeed. The file then holds 8 * 6
    // pixels * 2 channels * 2 bytes = 192 bytes, against 48 for the unsharpened cube.
    m->del_Data(data::literals::pan_name);
    EXPECT_TRUE(envi(settings_in(dir.path(), args))->apply(m));
    EXPECT_EQ(read_file(dir.path() / "m_raw").size(), 8u * 6u * 2u * 2u) << "sharpened onto the 8 x 6 pan grid";
}

// Each row exports a measurement that has no pan at all; the flags decide whether that matters and
// whether it is refused or passed over.
struct PermissiveCase {
    const char* name;
    Algorithm algorithm;
    double pan_scale;
    bool add_pan;
    bool permissive;
    const char* refusal;  // null: written
};

class PermissiveRule : public ::testing::TestWithParam<PermissiveCase> {};

TEST_P(PermissiveRule, MissingPan)
{
    TempDir dir;
    const auto m = raw_measurement("", "m");
    SettingsArgs args;
    args.algorithm = GetParam().algorithm;
    args.pan_scale = GetParam().pan_scale;
    args.add_pan = GetParam().add_pan;
    args.permissive = GetParam().permissive;
    const auto exporter = envi(settings_in(dir.path(), args));
    if (GetParam().refusal != nullptr) {
        expect_refusal<common::exception_invalid_state>([&] { exporter->apply(m); }, GetParam().refusal);
        // The refusal has to come before the data file is created, so that a failed export does
        // not leave a cube behind that looks complete.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "m_raw"));
        return;
    }
    EXPECT_TRUE(exporter->apply(m));
    // Without a pan the cube is written as it is.
    EXPECT_EQ(read_file(dir.path() / "m_raw"),
              bytes_of(*dynamic_cast<const data::ProcDataGen&>(*m->getData().at("cube").front()).cube()->data()));
}

// A missing pan is an error only if something asks for it. Noop, or a scale as small as 0.0001,
// requests no sharpening and passes even in strict mode, while add_pan is refused in strict mode
// although the algorithm is Noop. Permissive mode turns both refusals into a plain export of the
// cube.
INSTANTIATE_TEST_SUITE_P(
    Cases, PermissiveRule,
    ::testing::Values(PermissiveCase{"ratio_strict", Algorithm::HalvexPanRatio, 0.5, false, false,
                                     "Pan-sharpening failed."},
                      PermissiveCase{"ratio_permissive", Algorithm::HalvexPanRatio, 0.5, false, true, nullptr},
                      PermissiveCase{"noop_no_message", Algorithm::Noop, 0.5, false, false, nullptr},
                      PermissiveCase{"tiny_scale_no_message", Algorithm::HalvexPanRatio, 0.0001, false, false, nullptr},
                      PermissiveCase{"add_pan_strict", Algorithm::Noop, 0.5, true, false,
                                     "Adding panchromatic image requested but it is missing."},
                      PermissiveCase{"add_pan_permissive", Algorithm::Noop, 0.5, true, true, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PermissiveRuleLog, EachSkippedPartIsLoggedWhereItIsSkipped)
{
    TempDir dir;
    auto ids = std::make_shared<std::vector<std::string>>();
    // The logger takes ownership of the sink, while the vector is shared with the test and so
    // stays readable after the sink is removed.
    get_logger()->add_sink(std::make_unique<ErrorRecords>(ids));
    SettingsArgs args;
    args.algorithm = Algorithm::HalvexPanRatio;
    args.pan_scale = 0.5;
    args.add_pan = true;
    args.add_fullres_pan = true;
    args.permissive = true;
    EXPECT_TRUE(envi(settings_in(dir.path(), args))->apply(raw_measurement("", "m")));
    // The name must match what ErrorRecords::get_name returns. Removing the sink keeps records of
    // later tests out of this vector.
    get_logger()->remove_sink("export_error_records");
    // The pan channel and the full-resolution pan both miss the pan: the message comes twice.
    const std::string missing = "Adding panchromatic image requested but it is missing.";
    // The comparison covers order as well as content: the sharpening step reports first, then the
    // two requests for the pan.
    EXPECT_EQ(*ids, (std::vector<std::string>{"Pan-sharpening failed.", missing, missing}));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "m_raw"));
}

// Holds a factory instead of a finished exporter, because the test builds two exporters per row
// with different selections.
struct EmptySelectionCase {
    const char* name;
    std::function<std::shared_ptr<SingleExporter>(const std::shared_ptr<const GeneralExportSettings>&)> make;
};

// Returns the base type, so that TIFF and ENVI exporters fit the same factory signature; the
// format is the only thing the three TIFF rows vary.
std::shared_ptr<SingleExporter> tiff_in(TiffFormat::TiffFormat format,
                                        const std::shared_ptr<const GeneralExportSettings>& settings)
{
    return std::make_shared<TiffExporter>(
        settings, std::make_shared<const TiffExportSettings>(format, CompressionAlgorithm::None));
}

class EmptySelection : public ::testing::TestWithParam<EmptySelectionCase> {};

// The selection's numbers are wavelengths in nm: the range 510 to 520 holds neither of the cube's bands at 500 and
// 600 nm, and no pan is asked for.
TEST_P(EmptySelection, StoresNothingAndSaysSo)
{
    TempDir dir;
    auto m = raw_measurement("", "m");
    // A usable pan is present on purpose: as add_pan and add_fullres_pan are both false, it must
    // not be written in place of the missing channels.
    m->addDataElement(data::literals::pan_name16, {ramp_item<unsigned short>(4, 3, 1, 100.0)});
    SettingsArgs args;
    args.selection = "510-520";
    // Has to be in place before the export, or the warning would go unrecorded.
    test::scoped_recording_sink sink;
    // An empty selection is reported by returning false, not by an exception. The directory must
    // stay empty too, so not even a header or an empty file may be created.
    EXPECT_FALSE(GetParam().make(settings_in(dir.path(), args))->apply(m));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(test::texts_at(sink, common::level::warning),
              std::vector<std::string>{"Channel selection '510-520' picks no channel of 'm' and nothing else is to be "
                                       "written; no file is exported."});

    args.selection = "600";  // the same export with one channel selected writes
    // settings_in copies the values out of args when it is called, so the new selection takes
    // effect only through a newly made exporter. Success with the same measurement shows that the
    // selection alone caused the earlier false.
    EXPECT_TRUE(GetParam().make(settings_in(dir.path(), args))->apply(m));
    EXPECT_FALSE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Exporters, EmptySelection,
    ::testing::Values(
        EmptySelectionCase{"envi", [](const auto& settings) { return envi(settings); }},
        EmptySelectionCase{"tiff_single", [](const auto& settings) { return tiff_in(TiffFormat::Single, settings); }},
        EmptySelectionCase{"tiff_multichannel",
                           [](const auto& settings) { return tiff_in(TiffFormat::MultiChannel, settings); }},
        EmptySelectionCase{"tiff_multipage",
                           [](const auto& settings) { return tiff_in(TiffFormat::MultiPage, settings); }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::processing::testing
