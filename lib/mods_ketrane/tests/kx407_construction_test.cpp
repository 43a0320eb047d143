// Construction of the KX407 from its product node. Settings are read at construction, the readout's once per
// process: each row runs in its own process (ctest), and sets its settings first.
#include <halvex/mods/ketrane/kx407.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>

#include "kx407_fixture.hpp"

namespace {
namespace kt = halvex::mods::ketrane::testing;
namespace synth = halvex::tools::synth;
using halvex::mods::ketrane::KX407;
using Overrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Builds a two-column table of wavelength and row number. Row 0 is "0.4;0" and row 299 is
// "0.699;299", which the module reports as 400 and 699: the first column is in thousandths of the
// unit of wavelengths().
std::string disp_rows(int rows)
{
    std::ostringstream out;
    for (int j = 0; j < rows; ++j) {
        out << (400 + j) / 1000.0 << ";" << j << "\n";
    }
    return out.str();
}

enum class Outcome {
    builds,
    corrupted_calibration,
    xml_error,
    out_of_range,
    invalid_value
};

// One row of the table. An override with a value sets that attribute of the product node, and one
// with nullopt leaves it out. The check runs for Outcome::builds alone; rows that expect an
// exception carry no_check, which is never called.
struct ConstructionCase {
    const char* name;
    Overrides overrides;
    std::vector<std::pair<const char*, const char*>> settings;
    Outcome outcome;
    std::function<void(const KX407&)> check;
};

class KX407Construction : public ::testing::TestWithParam<ConstructionCase> {};

TEST_P(KX407Construction, ReadsTheProductNode)
{
    const auto& c = GetParam();
    for (const auto& [key, value] : c.settings) {
        kt::set_setting(key, value);
    }
    auto p = synth::small_ketrane_parameters();
    p.overrides = c.overrides;
    // Kept as a lambda so that construction happens inside EXPECT_THROW; built any earlier, the
    // exception would escape the test body.
    const auto build = [&] { return kt::make_module(p); };
    switch (c.outcome) {
    case Outcome::builds: {
        const auto module = build();
        c.check(*module);
        break;
    }
    case Outcome::corrupted_calibration: EXPECT_THROW(build(), halvex::common::exception_corrupted_calibration); break;
    case Outcome::xml_error: EXPECT_THROW(build(), halvex::common::exception_xml_error); break;
    case Outcome::out_of_range: EXPECT_THROW(build(), std::out_of_range); break;
    case Outcome::invalid_value: EXPECT_THROW(build(), halvex::common::exception_invalid_value); break;
    }
}

const auto no_check = [](const KX407&) {};

// DoSum in the product beats the setting: false keeps sum mode off though the setting forces it,
// and the setting counts when DoSum is absent. A threshold setting keeps its low 16 bits, so 70000
// becomes 70000 - 65536 = 4464. Forcing nodisp does not skip the check of the table: a malformed
// Disp is still refused.
INSTANTIATE_TEST_SUITE_P(
    Table, KX407Construction,
    ::testing::Values(
        ConstructionCase{"defaults",
                         {{"resolution_raw_y", std::nullopt}, {"resolution_raw_x", std::nullopt}},
                         {},
                         Outcome::builds,
                         [](const KX407& m) {
                             const auto& p = m.properties();
                             // Both attributes are left out of the node, so these are the module's
                             // own defaults and not the 64 x 48 of the small camera.
                             EXPECT_EQ(p.resolution_raw_y, 1392u);
                             EXPECT_EQ(p.resolution_raw_x, 1040u);
                             EXPECT_EQ(p.disp_readout_offset, 0.0);
                             EXPECT_EQ(p.pan_size_z, 1u);
                             EXPECT_EQ(p.dark_oi_cnt, 4094u);
                             EXPECT_EQ(p.overillumination_threshold, 4064u);
                             EXPECT_EQ(p.pan_overillumination_threshold, 252u);
                             EXPECT_FALSE(p.sum_mode);
                             EXPECT_EQ(m.getRadiometricCalib(), nullptr);
                             EXPECT_EQ(m.get_ProductData()->serial_number(), "KX-SYNTH-0001");
                         }},
        ConstructionCase{"eight_bits",
                         {{"ExposedBitDepth", "8"}},
                         {},
                         Outcome::builds,
                         [](const KX407& m) {
                             // With 8 bits both limits are 2^8 - 2 = 254. In the defaults row
                             // dark_oi_cnt is 4094, which is 2^12 - 2, and the threshold lies 30
                             // below it.
                             EXPECT_EQ(m.properties().overillumination_threshold, 254u);
                             EXPECT_EQ(m.properties().dark_oi_cnt, 254u);
                         }},
        ConstructionCase{"threshold_setting_low_16_bits",
                         {},
                         {{"overillumination_threshold", "70000"}},
                         Outcome::builds,
                         [](const KX407& m) { EXPECT_EQ(m.properties().overillumination_threshold, 70000u - 65536u); }},
        ConstructionCase{"dosum_false_beats_setting",
                         {{"DoSum", "false"}},
                         {{"ketrane_force_sum_spec", "true"}},
                         Outcome::builds,
                         [](const KX407& m) { EXPECT_FALSE(m.properties().sum_mode); }},
        ConstructionCase{"setting_without_dosum",
                         {},
                         {{"ketrane_force_sum_spec", "true"}},
                         Outcome::builds,
                         [](const KX407& m) { EXPECT_TRUE(m.properties().sum_mode); }},
        ConstructionCase{"nodisp_gives_125_bands",
                         {},
                         {{"ketrane_force_nodisp", "true"}},
                         Outcome::builds,
                         [](const KX407& m) {
                             // Without the table the bands are simply numbered, starting at 1 and
                             // not at 0, and the numbers stand in for wavelengths.
                             std::vector<std::uint32_t> expected;
                             for (std::uint32_t i = 1; i <= 125; ++i) {
                                 expected.push_back(i);
                             }
                             EXPECT_EQ(m.properties().band_count, 125u);
                             EXPECT_EQ(*m.wavelengths(), expected);
                         }},
        ConstructionCase{"disp_of_300_rows",
                         {{"Disp", disp_rows(300)}},
                         {},
                         Outcome::builds,
                         [](const KX407& m) {
                             EXPECT_EQ(m.properties().band_count, 300u);
                             EXPECT_EQ(m.wavelengths()->back(), 699u);
                         }},
        ConstructionCase{
            "asspix_two_columns", {{"Asspix", "1;2\n3;4\n"}}, {}, Outcome::corrupted_calibration, no_check},
        ConstructionCase{"asspix_one_row", {{"Asspix", "1;2;3\n"}}, {}, Outcome::corrupted_calibration, no_check},
        ConstructionCase{
            "disp_three_columns", {{"Disp", "0.5;0;1\n0.6;1;1\n"}}, {}, Outcome::corrupted_calibration, no_check},
        ConstructionCase{"nodisp_with_malformed_disp",
                         {{"Disp", "0.5\n0.6\n"}},
                         {{"ketrane_force_nodisp", "true"}},
                         Outcome::corrupted_calibration,
                         no_check},
        ConstructionCase{"rotation_45", {{"CubeRotation", "rot45"}}, {}, Outcome::out_of_range, no_check},
        ConstructionCase{"serial_missing", {{"serialNumber", std::nullopt}}, {}, Outcome::xml_error, no_check},
        ConstructionCase{"width_not_a_number", {{"SpecWidth", "three"}}, {}, Outcome::xml_error, no_check},
        ConstructionCase{"grid_not_square", {{"SpecResolutionY", "3"}}, {}, Outcome::invalid_value, no_check}),
    [](const auto& row) { return std::string(row.param.name); });

// Rows written as literal line breaks inside a value attribute reach the module as spaces: one long row.
TEST(KX407Construction, LiteralLineBreaksInATableAreRefused)
{
    std::string document = synth::ketrane_product_document(synth::small_ketrane_parameters());
    // Every reference is five characters long, hence the length given to replace. An XML parser
    // keeps a newline written as a character reference but turns a literal one inside an attribute
    // into a space, so this swap alone destroys the row structure.
    for (std::size_t at = document.find("&#10;"); at != std::string::npos; at = document.find("&#10;", at)) {
        document.replace(at, 5, "\n");
    }
    EXPECT_THROW(kt::module_from_text(document), halvex::common::exception_corrupted_calibration);
}

TEST(KX407Construction, ShortLineTableIsLoggedAndUsed)
{
    // The sink has to exist before the module does, because both messages are logged during
    // construction.
    halvex::test::scoped_recording_sink sink;
    const auto module = kt::make_module();  // 34 rows: below the 1000 a camera has
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Asspix file missing / malformed"), debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "maxval (oi) = 4064"), debug.end());
}

TEST(KX407Construction, CalibrationDateIsLocalMidnightOrTheZeroRecord)
{
    const auto date_of = [](const char* text) {
        auto p = synth::small_ketrane_parameters();
        std::string document = synth::ketrane_product_document(p);
        const std::string from = "calibration_date=\"2026-01-15\"";
        // The replacement needs the attribute spelt exactly as in the document: if find fails,
        // replace throws std::out_of_range. An empty text removes the attribute altogether.
        document.replace(document.find(from), from.size(), text);
        return kt::module_from_text(document)->getCalibrationDate();
    };
    std::tm midnight{};
    // std::tm counts years from 1900 and months from 0, and mktime reads the fields as local time.
    midnight.tm_year = 2026 - 1900;
    midnight.tm_mon = 0;
    midnight.tm_mday = 15;
    EXPECT_EQ(std::chrono::system_clock::to_time_t(date_of("calibration_date=\"2026-01-15\"")), std::mktime(&midnight));
    // An all-zero tm means day 0 of January 1900, which mktime normalises to 31 December 1899 or,
    // where that cannot be represented, answers with -1. Computing the expected value with the
    // same call keeps the test independent of the time zone.
    std::tm zero{};
    const std::time_t zero_time = std::mktime(&zero);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(date_of("")), zero_time);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(date_of("calibration_date=\"15.01.2026\"")), zero_time);
}

TEST(KX407Construction, DistanceCalibrationIsNotAvailable)
{
    const auto module = kt::make_module();
    auto m = kt::flat_measurement(synth::small_ketrane_parameters(), 100);
    // The refusal must leave the measurement as it was, so the element count is taken before the
    // call and compared after it.
    const auto before = m->getData().size();
    halvex::test::scoped_recording_sink sink;
    EXPECT_FALSE(module->calcDistanceCalib(1500.0, m));
    EXPECT_EQ(m->getData().size(), before);
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error),
              std::vector<std::string>{"calcDistanceCalib NOT IMPLEMENTED"});
}

TEST(KX407Construction, FineTuneBeyondLimitFailsTheConstruction)
{
    // An offset outside the limit is not clamped: it makes the constructor throw. The setting
    // stays in place for the rest of the process.
    kt::set_setting("ketrane_fintune_offset_y", "-3");
    EXPECT_THROW(kt::make_module(), halvex::common::exception_invalid_value);
}
// Sizes that would set an allocation or a loop's extent beyond what the sensor can deliver (a window of 2^31 - 1
// samples ran the warm-up readout for ever; a negative size wraps to four billion) are refused, the field named,
// before anything is made from them. The small camera: a 64 x 48 frame, a 4 x 4 grid, 16 lines, 5 bands.
struct HostileSize {
    const char* name;
    Overrides overrides;
    // The field name expected between the quotes of the refusal message.
    const char* field;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const HostileSize& row, std::ostream* out)
{
    *out << row.name;
}
class KX407HostileSizes : public ::testing::TestWithParam<HostileSize> {};

// Only the beginning of the message is compared, up to "is ", so the wording after it may change
// without touching the rows.
TEST_P(KX407HostileSizes, AreRefusedNamingTheField)
{
    auto p = synth::small_ketrane_parameters();
    p.overrides = GetParam().overrides;
    halvex::test::expect_refusal_beginning<halvex::common::exception_corrupted_calibration>(
        [&] { kt::make_module(p); }, "Calibration value '" + std::string(GetParam().field) + "' is ");
}
// Some rows sit where 32-bit arithmetic would hide the size. A grid of -4 x -4 multiplies to 16,
// the same as the valid 4 x 4; 65536 x 65536 is 2^32, which wraps to 0; 4000000000 fits an
// unsigned 32-bit number but not a signed one. Rows that override both X and Y expect the X field
// to be named.
INSTANTIATE_TEST_SUITE_P(
    Table, KX407HostileSizes,
    ::testing::Values(
        HostileSize{"spec_width_of_int_max", {{"SpecWidth", "2147483647"}}, "SpecWidth"},
        HostileSize{"spec_width_wider_than_the_frame", {{"SpecWidth", "113"}}, "SpecWidth"},
        HostileSize{"negative_raw_lines", {{"resolution_raw_x", "-16"}}, "resolution_raw_x"},
        HostileSize{"raw_frame_beyond_a_sensor",
                    {{"resolution_raw_x", "65536"}, {"resolution_raw_y", "65536"}},
                    "resolution_raw_x"},
        HostileSize{"negative_grid", {{"SpecResolutionX", "-4"}, {"SpecResolutionY", "-4"}}, "SpecResolutionX"},
        HostileSize{
            "grid_beyond_the_sensor", {{"SpecResolutionX", "1000"}, {"SpecResolutionY", "1000"}}, "SpecResolutionX"},
        HostileSize{"more_neighbours_than_lines", {{"SpecMaxPoints", "4000000000"}}, "SpecMaxPoints"},
        HostileSize{"more_bands_than_the_sensor_holds", {{"Disp", disp_rows(20000)}}, "Disp"}),
    [](const auto& row) { return std::string(row.param.name); });

// Each size within its own bound, but spectra, neighbour slots and cubes together past the memory a calibration's
// model may take (about 680 MB): the product is refused, naming the fields it is made of.
TEST(KX407HostileSizeCombination, IsRefusedBeyondTheMemoryBudget)
{
    auto p = synth::small_ketrane_parameters();
    p.frame_positions = 2896;  // 8.4 Mpixel, just below the largest sensor
    p.frame_lines = 2896;
    // 45 x 45 gives 2025 spectra, and with 512 bands each cube holds 1036800 values.
    p.grid = 45;
    p.lines = 60000;
    p.bands = 512;
    // Has to stay below the 60000 lines, otherwise SpecMaxPoints would be refused by its own bound
    // first.
    p.max_points = 16000;
    // The message names the whole combination. Had one size broken its own bound, the text would
    // name that field alone and this beginning would not match.
    halvex::test::expect_refusal_beginning<halvex::common::exception_corrupted_calibration>(
        [&] { kt::make_module(p); },
        "Calibration value 'SpecResolutionX x SpecResolutionY, SpecMaxPoints, Asspix and Disp (bytes)' is ");
}
}  // namespace
