// Reference preparation, raw sensor metrics and exposure metrics on the small synthetic camera (4 x 4 grid,
// 5 bands; MaxMeanDark 200, MaxStdWhite 100, threshold 4064).
#include <halvex/mods/ketrane/kx407.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/types/point_spectrum_data.hpp>

#include "kx407_fixture.hpp"

namespace kx407_references_test {
namespace {
namespace kt = halvex::mods::ketrane::testing;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
using kt::u16;

// An empty flag text means that no flag item is expected, since text_of returns "" for an absent
// item.
struct DarkCase {
    const char* name;
    u16 value;
    const char* flag;
};
class KX407DarkReference : public ::testing::TestWithParam<DarkCase> {};
TEST_P(KX407DarkReference, MeanAgainstMaxMeanDark)
{
    const auto p = synth::small_ketrane_parameters();
    auto dark = kt::flat_measurement(p, GetParam().value);
    // The result is true in both rows: a reference that is too bright is still processed and gets
    // its cube, and the flag item alone reports the problem.
    EXPECT_TRUE(kt::make_module(p)->processCalibration(dark, hd::CalibrationType::Dark, nullptr));
    // A flat frame must give a flat cube of the same value; 4 x 4 positions with 5 bands make 80
    // elements.
    EXPECT_EQ(kt::cube_values<u16>(*dark), std::vector<u16>(80, GetParam().value));
    EXPECT_EQ(kt::text_of(*dark, hd::literals::overillumination_flag_name), GetParam().flag);
}
// The limit is inclusive: a mean of 200 passes and 201 is flagged, with the mean itself as the
// flag's text.
INSTANTIATE_TEST_SUITE_P(Table, KX407DarkReference,
                         ::testing::Values(DarkCase{"at_limit", 200, ""}, DarkCase{"one_above", 201, "201"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Band j's window centres lie at positions 12 + 10r - 2j (r = 0..3): raising the frame at position 42 - 2j for
// every line gives band j a large variance across the grid, and no other band.
struct WhiteCase {
    // The bands to disturb, the number of failures the calibration tolerates (as the text of its
    // setting) and the expected flag text, empty for no flag.
    const char* name;
    std::set<int> failing_bands;
    const char* exceptions;
    const char* flag;
};
class KX407WhiteReference : public ::testing::TestWithParam<WhiteCase> {};
TEST_P(KX407WhiteReference, FailedBandsAgainstCalibExceptionsCount)
{
    const auto& c = GetParam();
    auto p = synth::small_ketrane_parameters();
    p.overrides = {{"CalibExceptionsCount", c.exceptions}};
    auto white = kt::flat_measurement(p, 1000);
    // Sized 48 lines by 64 positions like the camera's raw frame, which it stands in for once
    // stored under the channel id.
    auto frame = hd::GenericData<u16>::create(48, 64, 1, hd::MemoryFactory::FactoryArgs{});
    auto* v = static_cast<u16*>(frame->memory()->get_mutable());
    for (int a = 0; a < 48; ++a) {
        for (int q = 0; q < 64; ++q) {
            v[a * 64 + q] = 1000;
            for (const int band : c.failing_bands) {
                // Band 1, for example, is raised at position 40, its centre for r = 3. The raised
                // positions run from 42 down to 34 for bands 0 to 4, while the centres for r = 2
                // start at 32, so no position is shared between bands.
                if (q == 42 - 2 * band) {
                    v[a * 64 + q] = 2000;
                }
            }
        }
    }
    white->addDataElement(p.channel_id, {frame->freeze()});
    // Failing bands do not make the call fail; as with the dark reference, the outcome is in the
    // flag.
    EXPECT_TRUE(kt::make_module(p)->processCalibration(white, hd::CalibrationType::White, nullptr));
    EXPECT_EQ(kt::text_of(*white, hd::literals::overillumination_flag_name), c.flag);
}
// The flag appears when the failures exceed the tolerated count: one failure passes with a count
// of 1 but not with 0. Its text is the total number of failed bands, so two failures against a
// count of 1 give "2" and not the excess of 1.
INSTANTIATE_TEST_SUITE_P(Table, KX407WhiteReference,
                         ::testing::Values(WhiteCase{"uniform", {}, "0", ""}, WhiteCase{"one_of_none", {1}, "0", "1"},
                                           WhiteCase{"one_of_one", {1}, "1", ""},
                                           WhiteCase{"two_of_one", {0, 3}, "1", "2"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The source spectrum goes in under the cal2 name, and processCalibration writes the version at
// the module's own bands under the cal name.
TEST(KX407SpectralRadianceReference, IsResampledToTheModuleBands)
{
    const auto p = synth::small_ketrane_parameters();
    const auto module = kt::make_module(p);
    auto m = kt::flat_measurement(p, 0);
    // A linear spectrum from 400 to 700 nm: the spline through it is the line itself.
    const std::vector<std::uint32_t> wavelengths{400, 500, 600, 700};
    // Each value is its wavelength divided by 100, so the expected result at any band follows
    // directly: 550 nm would give 5.5.
    m->addDataElement(
        hd::literals::spectral_radiance_cal2_name,
        {std::make_shared<const hd::PointSpectrumData>(wavelengths, std::vector<float>{4, 5, 6, 7}, 1.5, 2.5)});
    // An ASSERT, because the lookup below throws when the resampled item was not written.
    ASSERT_TRUE(module->processCalibration(m, hd::CalibrationType::SpectralRadiance, nullptr));
    const auto& spectrum = dynamic_cast<const hd::PointSpectrumData&>(
        *m->getData().at(hd::literals::spectral_radiance_cal_name).front());
    EXPECT_EQ(spectrum.get_wavelengths(), synth::ketrane_wavelengths(p));
    ASSERT_EQ(spectrum.get_values().size(), 5u);
    for (std::size_t j = 0; j < 5; ++j) {
        // The tolerance leaves room for float rounding in the spline; an exact comparison would be
        // too strict.
        EXPECT_NEAR(spectrum.get_values()[j], spectrum.get_wavelengths()[j] / 100.0, 1e-4) << j;
    }
    // The time of the source spectrum is carried over to the resampled one, and the source item
    // itself stays in the measurement.
    EXPECT_EQ(spectrum.get_time(), 1.5);
    EXPECT_TRUE(kt::has(*m, hd::literals::spectral_radiance_cal2_name));
}

TEST(KX407SpectralRadianceReference, WithoutSpectraOrOfOtherTypes)
{
    const auto p = synth::small_ketrane_parameters();
    const auto module = kt::make_module(p);
    auto bare = kt::flat_measurement(p, 0);
    const auto items = bare->getData().size();
    // With no spectrum under either name the SpectralRadiance type reports failure, while Distance
    // needs nothing from the measurement and succeeds. The item count afterwards shows that
    // neither call stored anything.
    EXPECT_FALSE(module->processCalibration(bare, hd::CalibrationType::SpectralRadiance, nullptr));
    EXPECT_TRUE(module->processCalibration(bare, hd::CalibrationType::Distance, nullptr));
    EXPECT_EQ(bare->getData().size(), items);

    // Only the resampled spectrum: accepted as it is.
    bare->addDataElement(
        hd::literals::spectral_radiance_cal_name,
        {std::make_shared<const hd::PointSpectrumData>(std::vector<std::uint32_t>{500}, std::vector<float>{1})});
    EXPECT_TRUE(module->processCalibration(bare, hd::CalibrationType::SpectralRadiance, nullptr));
    // One element under the name shows that the call did not append a second spectrum.
    EXPECT_EQ(bare->getData().at(hd::literals::spectral_radiance_cal_name).size(), 1u);
}

// A pixel exactly at 4064 already counts as over-illuminated, so the whole frame of 64 * 48 = 3072
// pixels is counted and the fraction is 1. The metrics are stored as text, with six decimals for
// the average and the fraction.
TEST(KX407Metrics, RawFrameAtTheThreshold)
{
    const auto p = synth::small_ketrane_parameters();
    auto m = kt::flat_measurement(p, 4064);
    kt::make_module(p)->addRawSensorMetrics(m);
    EXPECT_EQ(kt::text_of(*m, hd::literals::spec_raw_avg), "4064.000000");
    EXPECT_EQ(kt::text_of(*m, hd::literals::spec_raw_oi_cnt), std::to_string(64 * 48));
    EXPECT_EQ(kt::text_of(*m, hd::literals::spec_raw_oi_frac), "1.000000");
}

// A 10 x 10 grid samples (0, 0), (0, 5), (5, 0) and (5, 5), each at its largest band (band 0 on the ramp).
TEST(KX407Metrics, ExposureSamplesEveryFifthPosition)
{
    auto p = synth::small_ketrane_parameters();
    // The grid has to be larger than 5 for a second sampled row and column; the small camera's 4 x
    // 4 grid yields the single sample (0, 0).
    p.grid = 10;
    p.lines = 101;
    p.step = 4;
    p.shift = 2;
    p.max_distance = 2;
    const auto module = kt::make_module(p);
    auto m = synth::make_ketrane_measurement(p, {});
    const auto metrics = module->calcExposureMetrics(m);
    double total = 0;
    for (const std::uint32_t r : {0U, 5U}) {
        for (const std::uint32_t c : {0U, 5U}) {
            total += synth::ketrane_ramp_value(p, r, c, 0);
        }
    }
    // Despite its name the value is a ratio, the mean of the sampled maxima over 1842.75, so it is
    // 1 when the mean equals that constant and not 0.
    EXPECT_DOUBLE_EQ(metrics.intensityDeviation, total / 4 / 1842.75);
    EXPECT_EQ(metrics.overExposureFraction, 0.0);
    EXPECT_TRUE(kt::has(*m, hd::literals::cube_name));  // the raw cube stays in the measurement
}

TEST(KX407Metrics, ExposureOfOverIlluminatedAndOfMissingFrames)
{
    const auto p = synth::small_ketrane_parameters();
    const auto module = kt::make_module(p);
    auto bright = kt::flat_measurement(p, 5000);
    const auto metrics = module->calcExposureMetrics(bright);
    EXPECT_DOUBLE_EQ(metrics.intensityDeviation, 5000 / 1842.75);
    // The numerator counts flagged positions over the full grid and the denominator counts
    // samples, so 16 / 1 gives 16 and the result is not limited to 1.
    EXPECT_DOUBLE_EQ(metrics.overExposureFraction, 16.0);  // a 4 x 4 grid samples (0, 0) alone; the flag says 16

    auto nothing = synth::make_ketrane_measurement(p, {});
    // Without a raw frame the call must not throw; it answers -1 for the intensity, which no real
    // ratio of pixel values can be, and 0 for the fraction.
    nothing->del_Data(p.channel_id);
    const auto none = module->calcExposureMetrics(nothing);
    EXPECT_EQ(none.intensityDeviation, -1.0);
    EXPECT_EQ(none.overExposureFraction, 0.0);
}
}  // namespace
}  // namespace kx407_references_test
