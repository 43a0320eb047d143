/*
 * Checks building a VN407 module from calibration properties and what its readout and its other
 * calls then return. The tests start from a valid property map, change single entries, and build
 * the module through one helper. A change shows up in one of three places: in the values read from
 * the standard raw frame, in the logged errors, or as an exception out of the constructor. The
 * search for segments near each grid position already runs during construction, so a recording
 * sink has to be in place before the module is made.
 */
#include <halvex/mods/soravin/vn407.hpp>

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string>

#include <map>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>

#include "vn407_fixtures.hpp"

namespace vn407_test {
namespace {
using halvex::mods::soravin::VN407;

// The document is destroyed on return while the module lives on, so the constructor has to take
// everything it needs from the node. A date of std::nullopt stands for a product without a
// calibration date.
std::unique_ptr<VN407> make_module(const std::map<std::string, std::string>& properties,
                                   std::optional<std::string> date = "2023-05-17")
{
    const auto document = soravin_test::vn407_document(properties, std::move(date));
    return std::make_unique<VN407>(document.child("product"));
}

std::vector<unsigned short> readout_values(const VN407& module)
{
    auto measurement = soravin_test::raw_measurement();
    const auto cube = module.performSensorReadout(measurement);
    // EXPECT followed by a return, because GoogleTest's ASSERT macros return without a value and
    // do not compile in a function that returns one. An empty result then fails the caller's size
    // checks.
    EXPECT_TRUE(cube);
    if (!cube) {
        return {};
    }
    const cv::Mat values = cube->to_mat_const();
    const auto* data = values.ptr<unsigned short>();
    // Copied out, since the cube ends with this function.
    return {data, data + cube->length()};
}

TEST(VN407, ReadsCubeOfLayoutShape)
{
    const auto module = make_module(soravin_test::vn407_properties());
    auto measurement = soravin_test::raw_measurement();
    const auto cube = module->performSensorReadout(measurement);
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getRows(), 2U);
    EXPECT_EQ(cube->getColumns(), 2U);
    EXPECT_EQ(cube->getChannels(), 125U);
    // Channel 0 of each pixel lies on its segment's start, between rows g.x - 2 and g.x: 1000 + 50 (g.y - 5) + g.x - 1.
    const cv::Mat values = cube->to_mat_const();
    // The channels of a pixel lie side by side, so pixel n starts at n * 125.
    const auto* data = values.ptr<unsigned short>();
    // For example, g = (10, 10) gives 1000 + 50 * 5 + 9 = 1259 and the next pixel, g = (10, 20),
    // gives 1759. So g.y changes from one pixel to the next, and g.x only after two.
    EXPECT_EQ(data[0 * 125], 1000 + 50 * 5 + 9);
    EXPECT_EQ(data[1 * 125], 1000 + 50 * 15 + 9);
    EXPECT_EQ(data[2 * 125], 1000 + 50 * 5 + 19);
    EXPECT_EQ(data[3 * 125], 1000 + 50 * 15 + 19);
    EXPECT_EQ(measurement->getData().size(), 1U);  // nothing stored
}

TEST(VN407, FixedSlots)
{
    const auto module = make_module(soravin_test::vn407_properties());
    auto measurement = soravin_test::raw_measurement();
    // Two calls have to return the same object, not two equal ones.
    EXPECT_EQ(module->get_ProductData(), module->get_ProductData());
    EXPECT_EQ(module->get_ProductData()->display_name(), "VN407 test");
    EXPECT_EQ(module->get_ProductData()->serial_number(), "VN-0001");
    // The calls from here on give fixed answers for a readable frame: false, null, or the
    // constants below. The size check at the end shows that none of them, the preview included,
    // adds an item to the measurement.
    EXPECT_FALSE(module->processCalibration(measurement, halvex::data::CalibrationType::Dark, nullptr));
    EXPECT_FALSE(module->calcDistanceCalib(100.0, measurement));
    EXPECT_EQ(module->getRadiometricCalib(), nullptr);
    const auto metrics = module->calcExposureMetrics(measurement);
    EXPECT_EQ(metrics.intensityDeviation, -1.0);
    EXPECT_EQ(metrics.overExposureFraction, 0.0);
    module->calcPreview(measurement, nullptr);
    EXPECT_EQ(measurement->getData().size(), 1U);
}

TEST(VN407, CalibrationDateIsLocalMidnight)
{
    // std::tm counts years from 1900 and months from 0, so month 4 is May. std::mktime reads the
    // fields as local time, which makes the expectation follow the time zone of the machine
    // running the test.
    std::tm fields{};
    fields.tm_year = 2023 - 1900;
    fields.tm_mon = 4;
    fields.tm_mday = 17;
    const auto expected = std::chrono::system_clock::from_time_t(std::mktime(&fields));
    EXPECT_EQ(make_module(soravin_test::vn407_properties())->getCalibrationDate(), expected);

    // Year -1, month 11 and day 31 are 31 December 1899, the date a product without one reports.
    std::tm absent{};
    absent.tm_year = -1;
    absent.tm_mon = 11;
    absent.tm_mday = 31;
    EXPECT_EQ(make_module(soravin_test::vn407_properties(), std::nullopt)->getCalibrationDate(),
              std::chrono::system_clock::from_time_t(std::mktime(&absent)));
}

TEST(VN407, ReadoutOffsetIsOptional)
{
    auto properties = soravin_test::vn407_properties();
    const auto without = readout_values(*make_module(properties));
    // Text that is no number, and empty text, both count as no offset; construction does not fail.
    properties["disp_readout_offset"] = "abc";
    EXPECT_EQ(readout_values(*make_module(properties)), without);
    properties["disp_readout_offset"] = "";
    EXPECT_EQ(readout_values(*make_module(properties)), without);
    properties["disp_readout_offset"] = "2";
    const auto moved = readout_values(*make_module(properties));
    // Two pixels further along x on a ramp of 50 per column.
    ASSERT_EQ(moved.size(), without.size());
    EXPECT_EQ(moved[0], without[0] + 100);
    // Fractions count as well: 2.5 columns on a ramp of 50 per column add 125, so the readout
    // interpolates between pixels instead of rounding the offset to 2 or 3.
    properties["disp_readout_offset"] = "2.5";
    EXPECT_EQ(readout_values(*make_module(properties))[0], without[0] + 125);
}

TEST(VN407, NoSegmentWithinZeroDistance)
{
    halvex::test::scoped_recording_sink sink;
    auto properties = soravin_test::vn407_properties();
    // With a distance of 0 none of the 2 x 2 grid positions finds a segment. That is logged once
    // per position but is no reason to refuse the module: the cube keeps its full size of 4 * 125
    // values, all zero.
    properties["SpecMaxDist"] = "0";
    const auto values = readout_values(*make_module(properties));
    const auto errors = halvex::test::texts_at(sink, halvex::common::level::error);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Could not find asspix for grid coordinate"), 4);
    ASSERT_EQ(values.size(), 4U * 125U);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](unsigned short v) { return v == 0; }));
}

// found tells whether the single grid position finds its segment after the rotation.
struct RotationCase {
    const char* name;
    const char* rotation;
    bool found;
};

class VN407Rotation : public ::testing::TestWithParam<RotationCase> {};

// One grid position (10, 10) and one segment from (55, 36) to (9, 36): inside 64 x 48, outside 48 x 64, and at
// distance 27 (rot0, rot180) or 0 (rot90, where the position turns to (37, 10)).
TEST_P(VN407Rotation, QuarterTurnsExchangeTheJudgingExtent)
{
    halvex::test::scoped_recording_sink sink;
    auto properties = soravin_test::vn407_properties();
    properties["SpecResolutionX"] = "1";
    properties["SpecResolutionY"] = "1";
    // 100 lies above both distances named above, so a missing segment can only be due to the
    // extent it is judged against.
    properties["SpecMaxDist"] = "100";
    // The rows name the second coordinate first: "36;55" is the point (55, 36).
    properties["Asspix"] = "36;55;0.1\n36;9;0\n";
    properties["CubeRotation"] = GetParam().rotation;
    // The module is dropped at once; the errors counted below come from its constructor.
    make_module(properties);
    const auto errors = halvex::test::texts_at(sink, halvex::common::level::error);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Could not find asspix for grid coordinate"),
              GetParam().found ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, VN407Rotation,
                         ::testing::Values(RotationCase{"rot0", "rot0", true}, RotationCase{"rot90", "rot90", false},
                                           RotationCase{"rot180", "rot180", true},
                                           RotationCase{"rot270", "rot270", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// value is the property's text, stored the bit depth expected on the cube.
struct BitDepthCase {
    const char* name;
    const char* value;
    std::uint16_t stored;
};

class VN407BitDepth : public ::testing::TestWithParam<BitDepthCase> {};

TEST_P(VN407BitDepth, KeepsLowEightBits)
{
    auto properties = soravin_test::vn407_properties();
    properties["ExposedBitDepth"] = GetParam().value;
    const auto module = make_module(properties);
    auto measurement = soravin_test::raw_measurement();
    module->cubalize_raw(measurement, nullptr);
    const auto& items = measurement->getData();
    ASSERT_EQ(items.count("cube"), 1U);
    const auto* cube = dynamic_cast<const halvex::data::ProcDataGen&>(*items.at("cube").front()).get_const_cube();
    EXPECT_EQ(cube->bit_depth(), GetParam().stored);
    EXPECT_EQ(cube->capture_mode(), halvex::data::CaptureMode::Cube_Raw);
}

// 300 = 256 + 44, so keeping the low eight bits leaves 44.
INSTANTIATE_TEST_SUITE_P(Cases, VN407BitDepth,
                         ::testing::Values(BitDepthCase{"twelve", "12", 12}, BitDepthCase{"three_hundred", "300", 44}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(VN407, TruncatesWavelengthsToNanometres)
{
    auto properties = soravin_test::vn407_properties();
    // One row in front of 124 default rows makes up the 125 the module requires. 0.4505 means
    // 450.5 nm and is cut to 450, not rounded up to 451.
    properties["Disp"] = "0.4505;0\n" + soravin_test::default_disp(124);
    const auto module = make_module(properties);
    auto measurement = soravin_test::raw_measurement();
    module->cubalize_raw(measurement, nullptr);
    const auto* cube = dynamic_cast<const halvex::data::ProcDataGen&>(*measurement->getData().at("cube").front())
                           .get_const_cube();
    ASSERT_EQ(cube->wavelengths_nm()->size(), 125U);
    EXPECT_EQ(cube->wavelengths_nm()->at(0), 450U);
    // The first default row follows with 400 after 450: wavelengths keep the order of the table
    // and are not sorted.
    EXPECT_EQ(cube->wavelengths_nm()->at(1), 400U);
}

// One property of the valid set is replaced or removed per row.
struct RefusalCase {
    const char* name;
    const char* property;
    std::optional<std::string> value;  // nothing: erased
};

class VN407Refuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(VN407Refuses, AtConstruction)
{
    auto properties = soravin_test::vn407_properties();
    if (!GetParam().value) {
        properties.erase(GetParam().property);
    } else {
        properties[GetParam().property] = *GetParam().value;
    }
    // The expected exception is chosen by the case's name, so renaming a row can change what it
    // demands. A name starting with "missing" expects the XML error, two names have types of their
    // own, and the rest expect corrupted calibration.
    const std::string name = GetParam().name;
    if (name == "unknown_rotation") {
        EXPECT_THROW(make_module(properties), std::out_of_range);
    } else if (name.rfind("missing", 0) == 0) {
        EXPECT_THROW(make_module(properties), halvex::common::exception_xml_error);
    } else if (name == "raw_width_one") {
        EXPECT_THROW(make_module(properties), halvex::common::exception_invalid_value);
    } else {
        EXPECT_THROW(make_module(properties), halvex::common::exception_corrupted_calibration);
    }
}

// Each row spoils one thing only. The negative wavelength, for instance, comes with 124 default
// rows, so the table has its full 125 and the sign alone is at fault; non_square sets 3 rows
// against the fixture's 2 columns.
INSTANTIATE_TEST_SUITE_P(Cases, VN407Refuses,
                         ::testing::Values(RefusalCase{"short_table", "Disp", "0.4;0\n0.5;1\n"},
                                           RefusalCase{"non_square", "SpecResolutionY", "3"},
                                           RefusalCase{"negative_wavelength", "Disp",
                                                       ("-0.4;0\n" + soravin_test::default_disp(124))},
                                           RefusalCase{"corrupted_asspix", "Asspix", "1;2;3\n"},
                                           RefusalCase{"unknown_rotation", "CubeRotation", "rot45"},
                                           RefusalCase{"missing_serial", "serialNumber", std::nullopt},
                                           RefusalCase{"missing_spec_width", "SpecWidth", std::nullopt},
                                           RefusalCase{"missing_disp", "Disp", std::nullopt},
                                           RefusalCase{"raw_width_one", "resolution_raw_x", "1"}),
                         [](const auto& row) { return std::string(row.param.name); });
// Sizes that would set an allocation or a loop's extent beyond what the sensor can deliver (a dispersion table of
// 10^5 rows made every frame's readout run for minutes; a negative size wraps to four billion) are refused, the
// field named, before the readout is built. The fixture: a 64 x 48 sensor, a 2 x 2 grid, 4 segments, 125 rows.
struct HostileSize {
    const char* name;
    std::map<std::string, std::string> changes;
    // The name the refusal has to quote. Where a row changes several properties, this is the one
    // the message blames.
    const char* field;
};
// GoogleTest finds this overload through the row's namespace and uses it to print a parameter;
// without it, the struct would be printed as raw bytes.
void PrintTo(const HostileSize& row, std::ostream* out)
{
    *out << row.name;
}
class VN407HostileSizes : public ::testing::TestWithParam<HostileSize> {};

TEST_P(VN407HostileSizes, AreRefusedNamingTheField)
{
    auto properties = soravin_test::vn407_properties();
    // The changes go on top of the valid set, so what they do not name stays acceptable.
    for (const auto& [key, value] : GetParam().changes) {
        properties[key] = value;
    }
    // The closing quote is part of the expected beginning, so the whole field name has to match
    // and not just its start.
    halvex::test::expect_refusal_beginning<halvex::common::exception_corrupted_calibration>(
        [&] { make_module(properties); }, "Calibration value '" + std::string(GetParam().field) + "' is ");
}
// Several rows are combinations that a check of one number would miss. Two sides of -2 multiply to
// 4, the fixture's own number of grid points, and 65536 * 65536 is 2^32, which is 0 in 32 bits.
// 100 * 100 = 10000 grid points exceed the 64 * 48 = 3072 pixels outright. In the last row, 4096
// points times 4096 segments give 16777216 weights.
INSTANTIATE_TEST_SUITE_P(
    Table, VN407HostileSizes,
    ::testing::Values(
        HostileSize{"dispersion_rows_beyond_the_sensor", {{"Disp", soravin_test::default_disp(100000)}}, "Disp"},
        HostileSize{"negative_raw_width", {{"resolution_raw_x", "-16"}}, "resolution_raw_x"},
        HostileSize{"raw_frame_beyond_a_sensor",
                    {{"resolution_raw_x", "65536"}, {"resolution_raw_y", "65536"}},
                    "resolution_raw_x"},
        HostileSize{"negative_grid", {{"SpecResolutionX", "-2"}, {"SpecResolutionY", "-2"}}, "SpecResolutionX"},
        HostileSize{
            "grid_beyond_the_sensor", {{"SpecResolutionX", "100"}, {"SpecResolutionY", "100"}}, "SpecResolutionX"},
        HostileSize{"segments_beyond_the_sensor", {{"Asspix", soravin_test::default_asspix(40)}}, "Asspix"},
        // 2500 grid points fit the 3072 pixels, but their cube of 125 channels is far more than the sensor reads.
        HostileSize{"cube_beyond_what_the_sensor_reads",
                    {{"SpecResolutionX", "50"}, {"SpecResolutionY", "50"}},
                    "SpecResolutionX"},
        // A combination: a 1024 x 1024 sensor, 64 x 64 grid points and as many segments, each within its bound,
        // and a distance that makes every segment a neighbour of every point (none lies on one, which would take
        // the whole weight): 16.7 million weights.
        HostileSize{"every_segment_a_neighbour_of_every_point",
                    {{"resolution_raw_x", "1024"},
                     {"SpecShiftX", "15"},
                     {"SpecShiftY", "15"},
                     {"resolution_raw_y", "1024"},
                     {"SpecResolutionX", "64"},
                     {"SpecResolutionY", "64"},
                     {"Asspix", soravin_test::default_asspix(64)},
                     {"SpecMaxDist", "100000"}},
                    "SpecMaxDist (neighbours)"}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
}  // namespace vn407_test
