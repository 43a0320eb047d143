// The spectral readout. The readout settings are read once per process: ctest runs each test in its own process,
// and a test that sets one does so before its first readout.
#include <halvex/mods/ketrane/worker407.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>

#include "worker_fixture.hpp"

namespace {
using halvex::mods::ketrane::Worker407;
namespace kt = halvex::mods::ketrane::testing;

void set_setting(const std::string& key, const std::string& value)
{
    halvex::common::settings_file::instance("").force_property(key, value);
}

TEST(Worker407Readout, RampSpectraByHandWindowMean)
{
    Worker407 worker(kt::grid_geometry());
    kt::Outputs out(worker);
    out.run(worker, kt::ramp_frame(), 60000);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            for (int j = 0; j < 5; ++j) {
                EXPECT_DOUBLE_EQ(out.cube[(r * 4 + c) * 5 + j], kt::ramp_value(r, c, j)) << r << c << j;
                // Lines are stored band-major; line 1 + 4r + c serves grid point (r, c).
                EXPECT_DOUBLE_EQ(out.spectra[j * 17 + 1 + 4 * r + c], kt::ramp_value(r, c, j));
            }
        }
    }
    EXPECT_EQ(out.counter, 0u);
    EXPECT_TRUE(std::all_of(out.grid_flags.begin(), out.grid_flags.end(), [](auto f) { return f == 0; }));
}

TEST(Worker407Readout, SumModeAddsTheWindow)
{
    auto g = kt::grid_geometry();
    g.sum_mode = true;
    Worker407 worker(g);
    kt::Outputs out(worker);
    out.run(worker, kt::ramp_frame(), 60000);
    EXPECT_DOUBLE_EQ(out.cube[(2 * 4 + 1) * 5 + 3], 3 * kt::ramp_value(2, 1, 3));
}

// Not in sum mode the total is divided by the window width even when one offset is selected.
TEST(Worker407Readout, SelectedOffsetHalfWidthPlusOneIsAccepted)
{
    set_setting("ketrane_select_spec", "2");  // h + 1 for W = 3: the sample one line beyond the window
    Worker407 worker(kt::grid_geometry());
    kt::Outputs out(worker);
    out.run(worker, kt::ramp_frame(), 60000);
    // Offset 2 samples line centre + 2 (the direction runs toward lower positions).
    EXPECT_DOUBLE_EQ(out.cube[(1 * 4 + 2) * 5 + 0], (kt::ramp_value(1, 2, 0) + 2 * 64) / 3);
}

struct SumCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    std::uint16_t max_value;
    std::size_t element;
    double expected;
    std::uint32_t counter;
};
class Worker407SumMode : public ::testing::TestWithParam<SumCase> {};
TEST_P(Worker407SumMode, TruncatesAsSet)
{
    const auto& c = GetParam();
    set_setting("overillumination_threshold", "65000");  // no value flags by itself
    for (const auto& [key, value] : c.settings) {
        set_setting(key, value);
    }
    auto g = kt::grid_geometry();
    g.sum_mode = true;
    Worker407 worker(g);
    kt::Outputs out(worker);
    out.run(worker, kt::ramp_frame(), c.max_value);
    EXPECT_DOUBLE_EQ(out.cube[c.element], c.expected);
    EXPECT_EQ(out.counter, c.counter);
}
// Every window total of the ramp is above 700: clipped, and then every line is flagged, whatever its band.
INSTANTIATE_TEST_SUITE_P(
    Table, Worker407SumMode,
    ::testing::Values(
        SumCase{"truncates_and_flags_any_band", {{"il_pos_max", "0"}}, 700, 5 * 5 + 4, 700.0, 16},
        SumCase{"empty_setting_means_true", {{"ketrane_truncate_spec", ""}}, 700, 0, 700.0, 16},
        SumCase{
            "no_truncation", {{"ketrane_truncate_spec", "false"}}, 1000, 5 * 5 + 4, 3 * kt::ramp_value(1, 1, 4), 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Over-illumination: a value at the threshold flags the line; the flag reaches the grid points the line serves.
TEST(Worker407Readout, FlaggedLineReachesItsGridPoint)
{
    auto frame = kt::ramp_frame();
    frame[(24 + 1) * kt::frame_positions + 22] = 65000;  // in the window of grid point (1, 2), band 0
    Worker407 worker(kt::grid_geometry());
    kt::Outputs out(worker);
    out.run(worker, frame, 65000);  // the first readout's maximum is the threshold's default
    EXPECT_EQ(out.line_flags[1 + 4 * 1 + 2], 1u);
    EXPECT_EQ(out.grid_flags[1 * 4 + 2], 1u);
    EXPECT_EQ(out.counter, 1u);
}

// K first candidates in line order, renormalised; line 0 never contributes, even with a stale value and flag.
TEST(Worker407Resampling, FirstCandidatesInLineOrderRenormalised)
{
    // One grid point at (position 20, line 20); a line's location is its end point (position + 1, line + 1).
    const std::vector<kt::Line> lines{
        {18, 27, 18, 19},  // line 0, the filler: location (20, 19), distance 1
        {22, 27, 22, 19},  // line 1: (20, 23), distance 3
        {20, 27, 20, 18},  // line 2: (19, 21), distance sqrt 2
        {21, 27, 21, 19},  // line 3: (20, 22), distance 2: nearer than line 1, but beyond K = 3
    };
    auto g = kt::grid_geometry();
    g.grid_n = g.grid_m = 1;
    g.shift_x = 20;
    g.shift_y = 20;
    g.max_distance = 5;
    g.max_points = 3;
    g.lines = kt::line_table(lines);
    g.line_rows = 8;
    Worker407 worker(g);
    kt::Outputs out(worker);
    out.line_flags[0] = 1;  // stale values of line 0, which is never read
    for (int j = 0; j < 5; ++j) {
        out.spectra[j * 4] = 999;
    }
    out.run(worker, kt::ramp_frame(), 60000);
    const double w0 = 1.0, w1 = 1.0 / 3, w2 = 1.0 / std::sqrt(2.0);
    const double sum = w0 + w1 + w2;
    for (int j = 0; j < 5; ++j) {
        const double expected = (w1 * out.spectra[j * 4 + 1] + w2 * out.spectra[j * 4 + 2]) / sum;
        EXPECT_NEAR(out.cube[j], expected, 1e-9) << j;
        EXPECT_GT(out.spectra[j * 4 + 1], 0.0);
    }
    EXPECT_EQ(out.grid_flags[0], 0u);
    EXPECT_EQ(out.counter, 0u);
}

TEST(Worker407Resampling, GridPointWithoutLinesGetsZero)
{
    auto g = kt::grid_geometry();
    g.max_distance = 1;  // only the line ending exactly on a grid point is near enough
    g.shift_x = 6;       // now every line is 1 away: none within R (strictly)
    Worker407 worker(g);
    kt::Outputs out(worker);
    out.run(worker, kt::ramp_frame(), 60000);
    EXPECT_TRUE(std::all_of(out.cube.begin(), out.cube.end(), [](double v) { return v == 0.0; }));
}

TEST(Worker407Readout, HundredFiftyFlaggedLinesLogNinetyNineAndTruncation)
{
    std::vector<kt::Line> lines(151, kt::Line{10, 20, 10, 12});
    auto g = kt::grid_geometry();
    g.grid_n = g.grid_m = 1;
    g.lines = kt::line_table(lines);
    g.line_rows = 302;
    Worker407 worker(g);
    std::vector<std::uint16_t> frame(kt::frame_positions * kt::frame_lines, 100);
    std::vector<double> spectra(151 * 5);
    std::vector<std::uint16_t> flags(151);
    std::uint32_t counter = 0;
    halvex::test::scoped_recording_sink sink;
    worker.Im2Frame(frame.data(), &counter, spectra, 100, flags);
    EXPECT_EQ(counter, 150u);
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                            [](const std::string& t) { return t.rfind("OI ASSPIX LINE: ", 0) == 0; }),
              99);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "OI output truncated."), 1);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "OI ASSPIX LINE: 3"), debug.end());  // line 1 is 2k + 1
}

TEST(Worker407Readout, FineTuneAtLimitIsAccepted)
{
    set_setting("ketrane_fintune_offset_x", "-2.01");
    set_setting("ketrane_fintune_offset_y", "2.01");
    halvex::test::scoped_recording_sink sink;
    Worker407 worker(kt::grid_geometry());
    kt::Outputs out(worker);
    out.run(worker, kt::ramp_frame(), 60000);
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "settings_y_off = 2.010000"), debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "settings_x_off = -2.010000"), debug.end());
}

struct SettingRefusal {
    const char* name;
    const char* key;
    const char* value;
    const char* message;
};
class Worker407SettingRefusal : public ::testing::TestWithParam<SettingRefusal> {};
TEST_P(Worker407SettingRefusal, OnEveryReadout)
{
    set_setting(GetParam().key, GetParam().value);
    Worker407 worker(kt::grid_geometry());
    kt::Outputs out(worker);
    for (int attempt = 0; attempt < 3; ++attempt) {
        halvex::test::expect_refusal<halvex::common::exception_invalid_value>(
            [&] { out.run(worker, kt::ramp_frame(), 60000); }, GetParam().message);
    }
}
INSTANTIATE_TEST_SUITE_P(Table, Worker407SettingRefusal,
                         ::testing::Values(SettingRefusal{"fine_tune_2_011", "ketrane_fintune_offset_x", "2.011",
                                                          "Fine-tuning option values exceed limits."},
                                           SettingRefusal{"fine_tune_nan", "ketrane_fintune_offset_y", "nan",
                                                          "Fine-tuning option values exceed limits."},
                                           SettingRefusal{"select_beyond_half_width_plus_one", "ketrane_select_spec",
                                                          "-3", "Invalid value for property 'ketrane_select_spec'."}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Worker407Readout, PreviewIsRefusedAndSizesDecideIt)
{
    Worker407 worker(kt::grid_geometry());
    kt::Outputs out(worker);
    const auto frame = kt::ramp_frame();
    halvex::test::expect_refusal<halvex::common::exception_not_implemented>(
        [&] {
            worker.calc(frame.data(), out.cube, out.spectra, &out.counter, 100, out.line_flags, out.grid_flags, true);
        },
        "preview mode not implemented for this camera model");
    EXPECT_FALSE(worker.check_preview(64, 48));
    EXPECT_TRUE(worker.check_preview(63, 48));
    EXPECT_TRUE(worker.check_preview(64, 47));
}

// A sample on the frame edge adds only its inside corners, without renormalising.
TEST(Worker407Readout, EdgeSamplesAddOnlyInsideCorners)
{
    std::vector<kt::Line> lines{{40, 60, 40, 60}, {0, 8, 0, 0}};  // line 1 on frame line 0
    auto g = kt::grid_geometry();
    g.grid_n = g.grid_m = 1;
    g.shift_x = 1;
    g.shift_y = 1;
    g.lines = kt::line_table(lines);
    g.line_rows = 4;
    Worker407 worker(g);
    kt::Outputs out(worker);
    out.run(worker, kt::ramp_frame(), 60000);
    // Window lines -1 (outside), 0, 1 at position 8 - 2j: (0 + p + 64 + p) / 3.
    for (int j = 0; j < 5; ++j) {
        const double p = 8 - 2 * j;
        EXPECT_DOUBLE_EQ(out.cube[j], (p + 64 + p) / 3) << j;
    }
}

struct BadGeometry {
    const char* name;
    std::uint32_t n, m, line_rows, bands, width;
};
class Worker407Refuses : public ::testing::TestWithParam<BadGeometry> {};
TEST_P(Worker407Refuses, InvalidGeometry)
{
    auto g = kt::grid_geometry();
    g.grid_n = GetParam().n;
    g.grid_m = GetParam().m;
    g.line_rows = GetParam().line_rows;
    g.band_count = GetParam().bands;
    g.width = GetParam().width;
    EXPECT_THROW(Worker407{g}, halvex::common::exception_invalid_value);
}
INSTANTIATE_TEST_SUITE_P(Geometry, Worker407Refuses,
                         ::testing::Values(BadGeometry{"grid_not_square", 4, 3, 34, 5, 3},
                                           BadGeometry{"empty_grid", 0, 0, 34, 5, 3},
                                           BadGeometry{"no_bands", 4, 4, 34, 0, 3},
                                           BadGeometry{"no_line", 4, 4, 1, 5, 3},
                                           BadGeometry{"no_width", 4, 4, 34, 5, 0}),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace
