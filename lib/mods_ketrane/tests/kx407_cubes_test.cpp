// Cube assembly per capture mode on the small synthetic camera (4 x 4 grid, 5 bands, window 3). The windows of the
// grid points' lines cover frame lines 3-5, 13-15, 23-25 and 33-35, so a frame whose value depends on the line
// alone gives every band of a grid row the window mean.
#include <halvex/mods/ketrane/kx407.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "kx407_fixture.hpp"

namespace {
namespace kt = halvex::mods::ketrane::testing;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
using kt::u16;

// Frame lines 3, 13, 23, 33 (the first line of each window) hold `first`, the others `rest`.
std::shared_ptr<hd::Measurement> first_line_frame(u16 first, u16 rest)
{
    return kt::measurement_by_line(synth::small_ketrane_parameters(),
                                   [=](std::uint32_t line) { return line % 10 == 3 ? first : rest; });
}

// One flag word per grid point, 16 in row order, where the cube has five values per grid point.
std::vector<u16> info_layer(const hd::Measurement& m)
{
    return kt::values_of<u16>(m, hd::literals::cube_info_name);
}

TEST(KX407Cubes, RawRampByHand)
{
    const auto p = synth::small_ketrane_parameters();
    auto m = synth::make_ketrane_measurement(p, {});
    // The module is a temporary that is gone after this statement, so the cube read below must
    // live on in the measurement alone.
    kt::make_module(p)->cubalize_raw(m, nullptr);
    const auto values = kt::cube_values<u16>(*m);
    ASSERT_EQ(values.size(), 80u);
    for (std::uint32_t r = 0; r < 4; ++r) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            for (std::uint32_t j = 0; j < 5; ++j) {
                // The index shows the cube's layout: bands run fastest, then grid columns, then
                // grid rows. Row 1, column 2, band 3 is at (1 * 4 + 2) * 5 + 3 = 33.
                EXPECT_EQ(values[(r * 4 + c) * 5 + j], synth::ketrane_ramp_value(p, r, c, j)) << r << c << j;
            }
        }
    }
    const auto& cube = kt::cube_of(*m);
    EXPECT_EQ(cube.capture_mode(), hd::CaptureMode::Cube_Raw);
    // Raw cubes keep the 12 bits of the sensor values, while reflectance cubes report 16 and
    // spectral radiance 32.
    EXPECT_EQ(cube.bit_depth(), 12);
    EXPECT_EQ(*cube.wavelengths_nm(), synth::ketrane_wavelengths(p));
    EXPECT_EQ(info_layer(*m), std::vector<u16>(16, 0));
    EXPECT_TRUE(kt::has(*m, hd::literals::pan_name));
    EXPECT_FALSE(kt::text_of(*m, hd::literals::spec_raw_avg).empty());
    EXPECT_FALSE(kt::has(*m, hd::literals::overillumination_flag_name));
}

// Raw values are truncated, not rounded: a window mean of 100.67 is stored as 100.
TEST(KX407Cubes, RawTruncatesTowardZero)
{
    const auto p = synth::small_ketrane_parameters();
    // Each window sums to 102 + 100 + 100 = 302. Rounding 302 / 3 would give 101, so the expected
    // 100 tells the two apart.
    auto m = first_line_frame(102, 100);
    kt::make_module(p)->cubalize_raw(m, nullptr);
    EXPECT_EQ(kt::cube_values<u16>(*m), std::vector<u16>(80, 100));
}

// One frame of a single value and the cube value it must give. In sum mode the three window lines
// are added, not averaged: 3 * 21845 = 65535 just fits, while 3 * 23334 = 70002 must stop at 65535
// and not wrap to 4466.
struct RawCase {
    const char* name;
    bool sum_mode;
    u16 flat;
    u16 expected;
};
class KX407RawValues : public ::testing::TestWithParam<RawCase> {};
TEST_P(KX407RawValues, SaturateAt16Bits)
{
    const auto& c = GetParam();
    // Set before make_module, because the module reads its settings while it is constructed.
    kt::set_setting("ketrane_truncate_spec", "false");
    auto p = synth::small_ketrane_parameters();
    p.overrides = {{"DoSum", c.sum_mode ? "true" : "false"}};
    auto m = kt::flat_measurement(p, c.flat);
    kt::make_module(p)->cubalize_raw(m, nullptr);
    EXPECT_EQ(kt::cube_values<u16>(*m), std::vector<u16>(80, c.expected));
}
INSTANTIATE_TEST_SUITE_P(Table, KX407RawValues,
                         ::testing::Values(RawCase{"top_value", false, 65535, 65535},
                                           RawCase{"sum_of_65535", true, 21845, 65535},
                                           RawCase{"sum_of_70002", true, 23334, 65535}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(KX407Cubes, InfoWordOfGridPointIsItsWorkerIndexAndFlagsGo)
{
    const auto p = synth::small_ketrane_parameters();
    // Frame line 25 is over-illuminated: it lies in the windows of grid column c = 2.
    auto m = kt::measurement_by_line(p, [](std::uint32_t line) { return line == 25 ? u16{65000} : u16{100}; });
    kt::add_string_data_for_test(*m);
    kt::make_module(p)->cubalize_raw(m, nullptr);
    std::vector<u16> expected(16, 0);
    for (int r = 0; r < 4; ++r) {
        // Word r * 4 + 2 belongs to column 2 of row r. Its window 23-25 holds two good lines and a
        // bad one, so a single line over the threshold is enough to set flag 1.
        expected[r * 4 + 2] = 1;
    }
    EXPECT_EQ(info_layer(*m), expected);
    // 4 flagged pixels do not exceed MaxOverIlluminated (10): the earlier flags are gone and none is new.
    EXPECT_FALSE(kt::has(*m, hd::literals::overillumination_flag_name));
    EXPECT_FALSE(kt::has(*m, hd::literals::poor_reference_flag_name));
}

TEST(KX407Cubes, OverIlluminatedCubeIsFlaggedWithItsCount)
{
    const auto p = synth::small_ketrane_parameters();
    // 5000 lies above the default threshold of 4064 in every line, so all 16 grid points are
    // flagged, which exceeds the limit of 10.
    auto m = kt::flat_measurement(p, 5000);
    const auto module = kt::make_module(p);
    // Opened after the module is built, so messages from construction cannot appear in the exact
    // list of warnings below.
    halvex::test::scoped_recording_sink sink;
    module->cubalize_raw(m, nullptr);
    EXPECT_EQ(kt::text_of(*m, hd::literals::overillumination_flag_name), "16");
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::warning),
              std::vector<std::string>{"Cube is over-illuminated at 16 spectra"});
}

struct DarkCase {
    const char* name;
    u16 first_line;  // window (first, 100, 100) over a dark of 100
    u16 value;
    u16 flags;
};
class KX407DarkSubtraction : public ::testing::TestWithParam<DarkCase> {};
TEST_P(KX407DarkSubtraction, RoundsAndFlags)
{
    const auto& c = GetParam();
    const auto p = synth::small_ketrane_parameters();
    auto m = first_line_frame(c.first_line, 100);
    const auto dark = kt::reference(p, 100);
    kt::make_module(p)->cubalize_ds(m, dark.get(), nullptr);
    // Dark subtraction rounds, unlike the raw cube: 100.67 - 100 = 0.67 becomes 1. For 99.67 the
    // difference of -0.33 would round to 0 anyway, so flag 8 has to come from the sign before
    // rounding; an exact 0 stays unflagged.
    EXPECT_EQ(kt::cube_values<u16>(*m), std::vector<u16>(80, c.value));
    EXPECT_EQ(info_layer(*m), std::vector<u16>(16, c.flags));
    EXPECT_EQ(kt::cube_of(*m).capture_mode(), hd::CaptureMode::Cube_DarkSubtract);
}
INSTANTIATE_TEST_SUITE_P(Table, KX407DarkSubtraction,
                         ::testing::Values(DarkCase{"above_rounds_to_1", 102, 1, 0},   // 100.67
                                           DarkCase{"below_gives_0_and_8", 99, 0, 8},  // 99.67
                                           DarkCase{"equal_gives_0", 100, 0, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// Frame, dark and white are flat, so each value follows from 10000 * (frame - dark) / (white -
// white dark). With 200, 100, 250 and 50 that is 10000 * 100 / 200 = 5000. Without a white dark,
// the dark is subtracted from the white as well.
struct ReflectanceCase {
    const char* name;
    u16 frame, dark, white;
    std::optional<u16> white_dark;
    u16 dark_info0;  // the dark's flag word of pixel 0
    u16 white_info0;
    u16 value;
    u16 flags;   // of every pixel
    u16 flags0;  // of pixel 0
};
class KX407Reflectance : public ::testing::TestWithParam<ReflectanceCase> {};
TEST_P(KX407Reflectance, ValuesAndFlags)
{
    const auto& c = GetParam();
    const auto p = synth::small_ketrane_parameters();
    auto m = kt::flat_measurement(p, c.frame);
    std::vector<u16> dark_info(16, 0);
    // Only pixel 0 carries a mark from the references, so it shows how marks travel while the
    // other 15 show the unmarked result.
    dark_info[0] = c.dark_info0;
    std::vector<u16> white_info(16, 0);
    white_info[0] = c.white_info0;
    const auto dark = kt::reference(p, c.dark, dark_info);
    const auto white = kt::reference(p, c.white, white_info);
    // An empty optional becomes a null pointer here, which is how cubalize_ref learns that the
    // white has no dark of its own.
    const auto white_dark = c.white_dark ? kt::reference(p, *c.white_dark) : nullptr;
    kt::make_module(p)->cubalize_ref(m, dark.get(), white.get(), white_dark.get(), nullptr);
    EXPECT_EQ(kt::cube_values<u16>(*m), std::vector<u16>(80, c.value));
    auto expected = std::vector<u16>(16, c.flags);
    // A dark marked 1 gives flag 8, and also 16 when it serves the white too, hence 24; a white
    // marked 1 gives 4. The dark's bit 2 is carried over unchanged.
    expected[0] = c.flags0;
    EXPECT_EQ(info_layer(*m), expected);
    EXPECT_EQ(kt::cube_of(*m).bit_depth(), 16);
    // Conditions that hold for all pixels report their count of 16. Where pixel 0 alone is flagged
    // the text stays empty, so a single pixel does not raise the flag.
    EXPECT_EQ(kt::text_of(*m, hd::literals::poor_reference_flag_name), c.flags != 0 ? "16" : "");
}
// The edge rows fix what happens outside the normal range. A zero denominator gives 4064 with flag
// 16. With a white only 1 above the dark, 10000 * 200 / 1 = 2000000 is cut to 65535 with flag 32.
// A frame below the dark gives 0 with flag 8.
INSTANTIATE_TEST_SUITE_P(
    Table, KX407Reflectance,
    ::testing::Values(ReflectanceCase{"unit_gives_10000", 200, 100, 200, std::nullopt, 0, 0, 10000, 0, 0},
                      ReflectanceCase{"own_white_dark", 200, 100, 250, 50, 0, 0, 5000, 0, 0},
                      ReflectanceCase{"white_equals_white_dark", 200, 100, 100, std::nullopt, 0, 0, 4064, 16, 16},
                      ReflectanceCase{"overflow", 300, 100, 101, std::nullopt, 0, 0, 65535, 32, 32},
                      ReflectanceCase{"below_dark", 90, 100, 200, std::nullopt, 0, 0, 0, 8, 8},
                      ReflectanceCase{"dark_mark_without_white_dark", 200, 100, 200, std::nullopt, 1 | 2, 0, 10000, 0,
                                      2 | 24},
                      ReflectanceCase{"dark_mark_with_white_dark", 200, 100, 200, 100, 1, 0, 10000, 0, 8},
                      ReflectanceCase{"white_mark", 200, 100, 200, std::nullopt, 0, 1, 10000, 0, 4}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KX407Cubes, MissingReferenceStoresNoCube)
{
    const auto p = synth::small_ketrane_parameters();
    const auto module = kt::make_module(p);
    auto m = kt::flat_measurement(p, 200);
    const auto dark = kt::reference(p, 100);
    auto small = synth::small_ketrane_parameters();
    small.grid = 2;  // a white of another camera: too small to index
    small.lines = 5;
    const auto other_white = kt::reference(small, 200);
    // Neither a null dark nor a white of 2 x 2 grid points may throw. Both calls use the same
    // measurement, so the checks below cover what either of them leaves behind.
    module->cubalize_ds(m, nullptr, nullptr);
    module->cubalize_ref(m, dark.get(), other_white.get(), nullptr, nullptr);
    EXPECT_FALSE(kt::has(*m, hd::literals::cube_name));
    EXPECT_FALSE(kt::has(*m, hd::literals::cube_info_name));
}

// A spectral-radiance reference: "SpRad" and "SpRadDark" cubes and the resampled spectrum.
std::shared_ptr<hd::Measurement> sprad_reference(const synth::KetraneParameters& p, std::vector<float> spectrum,
                                                 double integration_time_ms)
{
    auto m = kt::flat_measurement(p, 0, integration_time_ms);
    // Stores the cube of a freshly made reference under another name; the radiance cubes are
    // ordinary 16-bit cubes told apart by their key.
    const auto copy_cube = [&](u16 value, const std::string& name) {
        const auto ref = kt::reference(p, value);
        m->addDataElement(name, ref->getData().at(hd::literals::cube_name));
    };
    copy_cube(300, hd::literals::spectral_radiance_name);
    copy_cube(100, hd::literals::spectral_radiance_dark_name);
    const auto wl = synth::ketrane_wavelengths(p);
    // The wavelengths are cut to the length of the spectrum, so a short spectrum is consistent in
    // itself and wrong only against the camera. The spectrum must not be longer than the band
    // count, or the range would run past the end.
    std::vector<std::uint32_t> wavelengths(wl.begin(), wl.begin() + static_cast<long>(spectrum.size()));
    m->addDataElement(hd::literals::spectral_radiance_cal_name,
                      {std::make_shared<const hd::PointSpectrumData>(wavelengths, spectrum)});
    return m;
}

TEST(KX407SpectralRadiance, ValuesByHand)
{
    const auto p = synth::small_ketrane_parameters();
    auto m = kt::flat_measurement(p, 150, 10.0);
    const auto dark = kt::reference(p, 100);
    const auto white = kt::reference(p, 200);
    const auto sprad = sprad_reference(p, {1, 2, 3, 4, 5}, 20.0);
    kt::make_module(p)->cubalize_sprad(m, dark.get(), white.get(), sprad.get(), nullptr);
    // Flat fields are 1; correction = s / (300 - 100); value = (150 - 100) * s / 200 * (20 / 10) = s / 2.
    const auto values = kt::cube_values<float>(*m);
    ASSERT_EQ(values.size(), 80u);
    for (std::size_t e = 0; e < values.size(); ++e) {
        // The remainder e % 5 is the band, as bands run fastest. Band 2 has s = 3: the correction
        // is 3 / 200 = 0.015, and 50 * 0.015 * 2 = 1.5.
        EXPECT_FLOAT_EQ(values[e], (static_cast<float>(e % 5) + 1) / 2) << e;
    }
    EXPECT_EQ(kt::cube_of(*m).bit_depth(), 32);
    EXPECT_EQ(kt::cube_of(*m).capture_mode(), hd::CaptureMode::Cube_SpectralRadiance);
}

// Inputs that are refused by an error message instead of an exception, with no cube stored.
struct SpradRefusal {
    const char* name;
    std::size_t spectrum_size;
    double measurement_time;
    const char* error;
};
class KX407SpectralRadianceRefuses : public ::testing::TestWithParam<SpradRefusal> {};
TEST_P(KX407SpectralRadianceRefuses, WithoutACube)
{
    const auto& c = GetParam();
    const auto p = synth::small_ketrane_parameters();
    auto m = kt::flat_measurement(p, 150, c.measurement_time);
    const auto dark = kt::reference(p, 100);
    const auto white = kt::reference(p, 200);
    // The reference always has 10 ms here, so in the second row the zero time is the measurement's
    // own; the first row has 4 values for 5 bands.
    const auto sprad = sprad_reference(p, std::vector<float>(c.spectrum_size, 1.0F), 10.0);
    halvex::test::scoped_recording_sink sink;
    kt::make_module(p)->cubalize_sprad(m, dark.get(), white.get(), sprad.get(), nullptr);
    EXPECT_FALSE(kt::has(*m, hd::literals::cube_name));
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error), std::vector<std::string>{c.error});
}
INSTANTIATE_TEST_SUITE_P(Table, KX407SpectralRadianceRefuses,
                         ::testing::Values(SpradRefusal{"spectrum_one_short", 4, 10.0, "Corrupted spectral radiance."},
                                           SpradRefusal{"integration_time_0", 5, 0.0,
                                                        "Spectral radiance needs integration times above zero."}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(KX407SpectralRadiance, CorrectionIsComputedOncePerInputs)
{
    const auto p = synth::small_ketrane_parameters();
    const auto module = kt::make_module(p);
    using data = hd::GenericData<const u16>;
    const auto cube = [&](u16 value) {
        const auto ref = kt::reference(p, value);
        // The returned pointer shares ownership of the values, so they outlive the reference made
        // in this lambda.
        return std::dynamic_pointer_cast<const data>(kt::cube_of(*ref).data());
    };
    const auto dark = cube(100), white = cube(200), sprad = cube(300), sprad_dark = cube(100);
    const std::vector<float> spectrum{1, 2, 3, 4, 5};
    const auto first = module->calc_correction(dark, white, sprad, sprad_dark, spectrum);
    // The spectrum is passed as a new vector with equal values and the same result object comes
    // back, so spectra are compared by content.
    EXPECT_EQ(module->calc_correction(dark, white, sprad, sprad_dark, std::vector<float>(spectrum)), first);
    // One changed value is enough for a new result. Both results stay referenced, so their
    // addresses cannot be reused and comparing pointers is meaningful.
    const auto other = module->calc_correction(dark, white, sprad, sprad_dark, {2, 2, 3, 4, 5});
    EXPECT_NE(other, first);
    EXPECT_DOUBLE_EQ(static_cast<const double*>(other->get_const_anonymous())[0], 2.0 / 200);
    // Cubes are compared by identity: a new cube of 300 holds the same values as sprad, yet it
    // leads to a new result.
    EXPECT_NE(module->calc_correction(dark, white, cube(300), sprad_dark, {2, 2, 3, 4, 5}), other);
}

// A band without signal in the flat field counts as 1; the others are divided by their mean.
TEST(KX407SpectralRadiance, FlatFieldOfABandWithoutSignalIsOne)
{
    const auto p = synth::small_ketrane_parameters();
    const auto module = kt::make_module(p);
    const auto first = kt::reference(p, 100);
    // second: band 0 of pixel 0 at 300 (signal 200 there, mean 12.5), every other value 100 (no signal).
    auto values = hd::GenericData<u16>::create(4, 4, 5, hd::MemoryFactory::FactoryArgs{});
    auto* v = static_cast<u16*>(values->memory()->get_mutable());
    std::fill_n(v, 80, 100);
    v[0] = 300;
    // The first cube is subtracted from the second, so the signal is 200 in a single value and 0
    // in the other 79.
    const auto ff = module->calc_ff(
        kt::cube_values_data(*first),
        std::dynamic_pointer_cast<const hd::GenericData<const u16>>(values->freeze()).get());
    const auto* out = static_cast<const double*>(ff->get_const_anonymous());
    // One factor per pixel, averaged over its bands. The mean signal of band 0 is 200 / 16 = 12.5,
    // so pixel 0 has 16 there and 1 in the four bands without signal: (16 + 4) / 5 = 4.
    EXPECT_DOUBLE_EQ(out[0], (200.0 / 12.5 + 4) / 5);
    EXPECT_DOUBLE_EQ(out[1], static_cast<float>((0.0 + 4) / 5));  // rounded to single precision
}
}  // namespace
