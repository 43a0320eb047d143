// The ENVI files: the header byte for byte, the data file, the pan channel and the full-resolution pan, and the
// failures.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/processing/envi_exporter.hpp>

#include "exporter_fixtures.hpp"

namespace halvex::processing::testing {
namespace envi_exporter_test {
namespace {

// Uses default ENVI settings, so the cases differ only in the general settings and the
// measurement.
std::shared_ptr<EnviExporter> envi(const std::shared_ptr<const GeneralExportSettings>& settings)
{
    return std::make_shared<EnviExporter>(settings, std::make_shared<const EnviExportSettings>());
}

/// The header lines after "sensor type", which the cases below vary.
std::string header_tail(const std::string& header)
{
    // If the marker is missing, find gives npos and substr throws std::out_of_range, so a changed
    // header fails the test and does not yield an empty tail.
    return header.substr(header.find("z plot average"));
}

TEST(EnviHeader, RawU16CubeByteForByte)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    // Three different roles for the sizes: 4 samples per line, 3 lines, 3 bands. As the elements
    // are 16-bit, the data file holds 4 * 3 * 3 * 2 = 72 bytes.
    const auto cube = ramp_item<unsigned short>(4, 3, 3, 1000.0);
    add_cube(*m, cube, {500, 600, 700}, data::CaptureMode::Cube_Raw);
    EXPECT_TRUE(envi(settings_in(dir.path()))->apply(m));
    // Compared as one string, so spacing, line order and the blank line after the description all
    // count. In ENVI terms, data type 12 is unsigned 16-bit, BIP stores all bands of a pixel
    // together, and byte order 0 is little-endian.
    const std::string expected = "ENVI\n"
                                 "description = {\n"
                                 " Date: 2023-11-14, \n"
                                 " Time: 22:13:20.123UTC, \n"
                                 " Serial: SN-1, \n"
                                 " Comment: exp. 12.5 ms (main) a comment}\n"
                                 "\n"
                                 "samples =4\n"
                                 "lines   =3\n"
                                 "bands   =3\n"
                                 "header offset = 0\n"
                                 "file type = ENVI Standard\n"
                                 "data type = 12\n"
                                 "interleave = BIP\n"
                                 "sensor type = Halvex Cam\n"
                                 "z plot average = {1,1}\n"
                                 "default stretch  = square root\n"
                                 "z plot titles = {wavelength [nm]!N,  counts [a.u]}\n"
                                 "byte order = 0\n"
                                 "bbl= {1,1,1}\n"
                                 "Wavelength = {500,600,700}\n"
                                 "band names = {500nm,600nm,700nm}\n"
                                 "wavelength units = nm\n";
    EXPECT_EQ(read_file(dir.path() / "m_raw.hdr"), expected);
    // The data file is the cube's memory with nothing before it, which is what "header offset = 0"
    // promises a reader.
    EXPECT_EQ(read_file(dir.path() / "m_raw"), bytes_of(*cube));
}

TEST(EnviHeader, DescriptionTextsCannotEndTheField)
{
    TempDir dir;
    // Nanoseconds since the epoch: 1700000000 s is 22:13:20 UTC, and the remaining 7000000 ns are
    // 7 ms. The small value checks the zero padding, .007 and not .7.
    auto m = bare_measurement("", "m", 1'700'000'000'007'000'000);
    // A closing brace ends a braced ENVI field, so one inside the comment would cut the
    // description short. Braces are written as parentheses and the line break as a space.
    m->setComment("a {braced}\ncomment");
    // Without the record the serial is empty and the sensor type stops after "Halvex ", trailing
    // space included; the export still goes through.
    m->setProductData(nullptr);
    add_cube(*m, ramp_item<float>(2, 2, 1), {500}, data::CaptureMode::Cube_Reflectance);
    envi(settings_in(dir.path()))->apply(m);
    const std::string header = read_file(dir.path() / "m_ref.hdr");
    EXPECT_NE(header.find(" Time: 22:13:20.007UTC, \n"), std::string::npos);
    EXPECT_NE(header.find(" Serial: , \n"), std::string::npos) << "no product record: empty texts";
    EXPECT_NE(header.find(" Comment: exp. 12.5 ms (main) a (braced) comment}\n"), std::string::npos);
    EXPECT_NE(header.find("sensor type = Halvex \n"), std::string::npos);
    EXPECT_NE(header.find("data type = 4\n"), std::string::npos);
    // Reflectance adds one line, placed between the plot titles and the byte order. With a factor
    // of 10000, a stored 5000 reads as 0.5, or 50 % times 100 as the axis title puts it.
    EXPECT_NE(header.find("z plot titles = {wavelength [nm]!N, reflectance [%*100]}\n"
                          "reflectance scale factor = 10000\nbyte order"),
              std::string::npos);
}

// The third field is the exact text expected between the stretch line and the byte order line; an
// empty string means that the two lines touch.
struct ModeLinesCase {
    const char* name;
    data::CaptureMode::CaptureMode mode;
    const char* lines;
};

class EnviModeLines : public ::testing::TestWithParam<ModeLinesCase> {};

TEST_P(EnviModeLines, FollowTheCaptureMode)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned char>(2, 2, 1), {500}, GetParam().mode);
    envi(settings_in(dir.path()))->apply(m);
    std::filesystem::path header;
    // The file suffix changes with the capture mode, so the header is found by its extension and
    // the rows need not repeat the naming rule. With no full-resolution pan requested, one header
    // is expected.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".hdr") {
            header = entry.path();
        }
    }
    const std::string text = read_file(header);
    // Anchored by the line before and the line after, so an extra or missing line fails too.
    // Searching for the mode's own text alone would prove nothing for the preview row, whose text
    // is empty.
    EXPECT_NE(text.find("default stretch  = square root\n" + std::string(GetParam().lines) + "byte order = 0\n"),
              std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(Modes, EnviModeLines,
                         ::testing::Values(ModeLinesCase{"dark_subtract", data::CaptureMode::Cube_DarkSubtract,
                                                         "z plot titles = {wavelength [nm]!N,  counts-dark [a.u]}\n"},
                                           ModeLinesCase{
                                               "radiance", data::CaptureMode::Cube_SpectralRadiance,
                                               "z plot titles = {wavelength [nm]!N, Sp. Rad. [W / m2  / sr / um]}\n"},
                                           ModeLinesCase{"flat_field", data::CaptureMode::Cube_FlatFielding,
                                                         "z plot titles = FLAT FIELD NOT SUPPORTED\n"},
                                           ModeLinesCase{"preview", data::CaptureMode::Preview, ""}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(EnviChannels, PanChannelAndFullResolutionPan)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned short>(4, 3, 2), {500, 600}, data::CaptureMode::Cube_Raw);
    const auto pan = ramp_item<unsigned short>(4, 3, 1, 100.0);
    // The 16-bit pan is stored under pan_name16; the 8-bit one in the next test goes under
    // pan_name.
    m->addDataElement(data::literals::pan_name16, {pan});
    SettingsArgs args;
    // The two pan options are independent: add_pan puts a channel into the cube file, while
    // add_fullres_pan writes a separate pair of files ending in _full_pan.
    args.pan_scale = 1.0;
    args.add_pan = true;
    args.add_fullres_pan = true;
    envi(settings_in(dir.path(), args))->apply(m);
    const std::string header = read_file(dir.path() / "m_raw.hdr");
    // The pan channel comes before the spectral bands, with wavelength 0 and a 0 in the bad band
    // list, which tells ENVI readers to leave it out. All three lists need the extra entry to stay
    // aligned.
    EXPECT_EQ(header_tail(header).substr(header_tail(header).find("bbl")),
              "bbl= {0,1,1}\nWavelength = {0,500,600}\nband names = {PAN,500nm,600nm}\nwavelength units = nm\n");
    // Two wavelengths plus the pan channel.
    EXPECT_NE(header.find("bands   =3\n"), std::string::npos);
    const std::string full = read_file(dir.path() / "m_raw_full_pan.hdr");
    EXPECT_NE(full.find("bands   =1\n"), std::string::npos);
    EXPECT_NE(full.find("data type = 12\n"), std::string::npos);
    // The pan has the cube's 4 x 3 size, so the factor is 1.
    EXPECT_NE(full.find("z plot average = {1,1}\n"), std::string::npos);
    EXPECT_NE(full.find("bbl= {1}\nWavelength = {PAN_FULLSCA}\nband names = {PAN_FULLSCALE}\n"), std::string::npos);
    // The pan is written in its own resolution and type, byte for byte, without passing through
    // the cube's layout.
    EXPECT_EQ(read_file(dir.path() / "m_raw_full_pan"), bytes_of(*pan));
}

TEST(EnviChannels, PanFactorIsTruncatedAndAnEmptyListGivesEmptyBraces)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    // The widths are 100 for the cube and 499 for the pan, a ratio of 4.99. Truncation gives 4
    // where rounding would give 5. Both images are one line high, yet the header says {4,4}, so
    // the factor from the width serves both directions.
    add_cube(*m, ramp_item<float>(100, 1, 1), {500}, data::CaptureMode::Cube_Raw);
    m->addDataElement(data::literals::pan_name, {ramp_item<unsigned char>(499, 1, 1)});
    SettingsArgs args;
    args.pan_scale = 1.0;
    envi(settings_in(dir.path(), args))->apply(m);
    EXPECT_NE(read_file(dir.path() / "m_raw.hdr").find("z plot average = {4,4}\n"), std::string::npos);

    auto no_wavelengths = bare_measurement("", "n");
    // The band count follows the wavelength list and not the item: one channel without wavelengths
    // gives "bands   =0", and the lists are written as empty braces.
    add_cube(*no_wavelengths, ramp_item<float>(2, 2, 1), {}, data::CaptureMode::Cube_Raw);
    envi(settings_in(dir.path()))->apply(no_wavelengths);
    const std::string header = read_file(dir.path() / "n_raw.hdr");
    EXPECT_NE(header.find("bands   =0\n"), std::string::npos);
    EXPECT_NE(header.find("bbl= {}\nWavelength = {}\nband names = {}\n"), std::string::npos);
}

TEST(EnviChannels, FullResolutionPanMissingFailsAfterTheCubeIsWritten)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned short>(4, 3, 2), {500, 600}, data::CaptureMode::Cube_Raw);
    // Asks for the full-resolution pan although the measurement has none.
    SettingsArgs args;
    args.add_fullres_pan = true;
    expect_refusal<common::exception_invalid_state>([&] { envi(settings_in(dir.path(), args))->apply(m); },
                                                    "Adding panchromatic image requested but it is missing.");
    // The cube goes out before the pan is looked up, so a refused export leaves files behind. A
    // caller that catches the exception cannot take it to mean an untouched directory.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "m_raw"));
}

struct WriteFailure {
    const char* name;
    const char* blocked;  // made a directory, so it cannot be written as a file
    const char* message;
};

class EnviWriteFailures : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(EnviWriteFailures, AreReportedNotOnlyLogged)
{
    TempDir dir;
    auto m = bare_measurement("", "m");
    add_cube(*m, ramp_item<unsigned short>(4, 3, 2), {500, 600}, data::CaptureMode::Cube_Raw);
    // A directory already holding the output name makes opening the file fail whatever rights the
    // test runs with, which permission bits would not do for a privileged user.
    std::filesystem::create_directories(dir.path() / GetParam().blocked);
    // The message has to name the very file that failed, as a full path followed by a period, so a
    // header failure and a data failure can be told apart.
    expect_refusal<common::exception_filesystem>([&] { envi(settings_in(dir.path()))->apply(m); },
                                                 std::string(GetParam().message) + " " +
                                                     (dir.path() / GetParam().blocked).string() + ".");
}

// One row for each file of the pair; the second blocks only the data file, so its error must be
// raised even though the header's path is free.
INSTANTIATE_TEST_SUITE_P(Files, EnviWriteFailures,
                         ::testing::Values(WriteFailure{"header", "m_raw.hdr", "Couldn't write ENVI Header"},
                                           WriteFailure{"data", "m_raw", "Couldn't write ENVI data file"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(EnviConcurrency, TwoThreadsExportDifferentMeasurements)
{
    TempDir dir;
    // One exporter serves both threads, so anything it kept between calls would be shared. The
    // measurements and their output names are separate.
    const auto exporter = envi(settings_in(dir.path()));
    std::vector<std::shared_ptr<data::Measurement>> measurements;
    for (const char* name : {"first", "second"}) {
        auto m = bare_measurement("", name);
        // The last ramp argument differs, 1.0 for "first" and 3.0 for "second", so data that ended
        // up in the wrong file would show in the comparison.
        add_cube(*m, ramp_item<float>(64, 48, 5, name[0] == 'f' ? 1.0 : 3.0), {450, 500, 550, 600, 650},
                 data::CaptureMode::Cube_Reflectance);
        measurements.push_back(m);
    }
    export_from_threads(*exporter, measurements, 5);
    for (const auto& m : measurements) {
        // Both at() and the reference cast throw when the entry is missing or of another type, so
        // a broken setup cannot pass silently.
        const auto& cube = *dynamic_cast<const data::ProcDataGen&>(*m->getData().at("cube").front()).cube()->data();
        EXPECT_EQ(read_file(dir.path() / (m->getName() + "_ref")), bytes_of(cube));
    }
}

}  // namespace
}  // namespace envi_exporter_test
}  // namespace halvex::processing::testing

namespace halvex::processing::testing {
namespace envi_exporter_test {
namespace {

TEST(EnviDevice, CubeLastWrittenOnTheDeviceExportsTheDeviceValues)
{
    // Without a device there is no second copy of the data that could be newer than the host's, so
    // the case has nothing to check.
    if (!common::cudaUse(false)) {
        GTEST_SKIP() << "no device side on the host route";
    }
    TempDir dir;
    std::vector<float> values;
    auto m = bare_measurement("", "m");
    // The helper hands back the expected numbers in `values`, which gives the test a reference
    // that does not depend on reading the item itself.
    add_cube(*m, device_written_item(4, 3, 2, values), {500, 600}, data::CaptureMode::Cube_Raw);
    EXPECT_TRUE(envi(settings_in(dir.path()))->apply(m));
    // Compares raw bytes, so no rounding is tolerated; a 4 x 3 x 2 float cube makes 24 * 4 = 96.
    // An exporter that read the host memory without first fetching the device's data would write
    // older values and fail here.
    EXPECT_EQ(read_file(dir.path() / "m_raw"),
              std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
}

}  // namespace
}  // namespace envi_exporter_test
}  // namespace halvex::processing::testing
