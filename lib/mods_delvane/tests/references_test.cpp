// Preparing references: the dark quality test, the white, the spectral-radiance spectrum and the refusals.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/spline.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace delvane = halvex::mods::delvane;
namespace test = delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
namespace hc = halvex::common;
namespace lit = hd::literals;
using Type = hd::CalibrationType::CalibrationType;

// Runs processCalibration on generated dark, white and spectral-radiance measurements and checks
// what it returns, stores, logs or throws. Dark and white frames become a cube inside the
// measurement passed in, and a dark whose mean is too high is still accepted but carries a flag.
// Spectral radiance works on spectra instead: the calibration spectrum is interpolated at the
// module's wavelengths and stored under a second item name. Failures come in two forms, a false
// return or an exception, and the tests fix which case gives which.
struct DarkLevel {
    const char* name;
    int bit_depth;
    unsigned value;
    const char* max_mean_dark;
    std::string flag;
};
void PrintTo(const DarkLevel& row, std::ostream* out)
{
    *out << row.name;
}
class DelvaneDarkQuality : public ::testing::TestWithParam<DarkLevel> {};

// A poor dark is reported, not refused: the call returns true and leaves a cube in every row. The
// flag's text is the mean itself, and an empty flag in the row also means that no warning may be
// logged.
TEST_P(DelvaneDarkQuality, FlagsAMeanAboveTheLimitAndKeepsTheDark)
{
    const auto& row = GetParam();
    const auto p = synth::small_delvane_parameters();
    const auto module = test::make_module(
        p, [&](pugi::xml_node node) { test::set_value(node, "MaxMeanDark", row.max_mean_dark); });
    auto dark = test::raw_measurement(p, row.bit_depth, {row.value, row.value, row.value, row.value});
    const halvex::test::scoped_recording_sink sink;
    EXPECT_TRUE(module->processCalibration(dark, hd::CalibrationType::Dark, nullptr));
    EXPECT_TRUE(dark->has_cube());
    EXPECT_EQ(test::text_of(*dark, lit::overillumination_flag_name), row.flag);
    EXPECT_EQ(halvex::test::texts_at(sink, hc::level::warning),
              row.flag.empty() ? std::vector<std::string>{}
                               : std::vector<std::string>{"Poor dark, too many high counts detected."});
}
// The limit itself still passes: 130 is above 128 and is flagged, 128 is not. Eight-bit counts are
// multiplied by 16 before the comparison, so 9 becomes 144, which is above 143 and appears as
// "144" in the flag.
INSTANTIATE_TEST_SUITE_P(MaxMeanDark, DelvaneDarkQuality,
                         ::testing::Values(DarkLevel{"above", 16, 130, "128", "130"},
                                           DarkLevel{"at_the_limit", 16, 128, "128", ""},
                                           DarkLevel{"eight_bit_on_the_twelve_bit_scale", 8, 9, "143", "144"}),
                         [](const auto& row) { return std::string(row.param.name); });

class DelvaneReferences : public ::testing::Test {
protected:
    // Must stay above module, which is built from it: members are initialised in declaration
    // order.
    synth::DelvaneParameters p = synth::small_delvane_parameters();
    std::shared_ptr<halvex::mods::IProduct> module = test::make_module(p);
};

TEST_F(DelvaneReferences, WhiteIsItsRawCube)
{
    auto white = test::raw_measurement(p, 16, {2000, 2000, 2000, 2000});
    EXPECT_TRUE(module->processCalibration(white, hd::CalibrationType::White, nullptr));
    EXPECT_TRUE(white->has_cube());

    // The first call left a cube in this measurement, so the frames and the cube both have to go
    // before the white has nothing to work from.
    white->del_Data(p.channel_id);
    white->del_Data(lit::cube_name);
    const halvex::test::scoped_recording_sink sink;
    // A white with no data returns false, whereas a dark without frames throws
    // exception_invalid_state in the next test.
    EXPECT_FALSE(module->processCalibration(white, hd::CalibrationType::White, nullptr));
    EXPECT_EQ(halvex::test::texts_at(sink, hc::level::error),
              std::vector<std::string>{"Internal error while setting white."});
}

TEST_F(DelvaneReferences, RefusalsAreLoggedAndThrownOn)
{
    auto m = test::raw_measurement(p);
    const halvex::test::scoped_recording_sink sink;
    // The frames are still present here, so this refusal comes from the type value alone.
    EXPECT_THROW(module->processCalibration(m, static_cast<Type>(4), nullptr), hc::exception_enum_not_handled);
    m->del_Data(p.channel_id);
    EXPECT_THROW(module->processCalibration(m, hd::CalibrationType::Dark, nullptr), hc::exception_invalid_state);
    const auto errors = halvex::test::texts_at(sink, hc::level::error);
    // Each of the two refusals logs this text once before its exception reaches the caller. Other
    // error lines may stand beside it, since only this text is counted.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Failed to process calibration."), 2);
}

TEST_F(DelvaneReferences, SpectralRadianceIsResampledOntoTheCubeWavelengths)
{
    // The module's wavelengths are set to 450 and 550, which lie between the points of the
    // spectrum below, so both results have to be interpolated.
    const auto resampling = test::make_module(p,
                                              [](pugi::xml_node node) { test::set_value(node, "wl_vec", "450;550"); });
    auto m = test::raw_measurement(p);
    const std::vector<std::uint32_t> wavelengths{400, 500, 600, 700};
    const std::vector<float> values{1.0f, 3.0f, 2.0f, 5.0f};
    m->addDataElement(lit::spectral_radiance_cal2_name,
                      {std::make_shared<const hd::PointSpectrumData>(wavelengths, values, 12.5, 0.75)});
    ASSERT_TRUE(resampling->processCalibration(m, hd::CalibrationType::SpectralRadiance, nullptr));

    // The input stays under the cal2 name; the resampled spectrum is read from the cal name.
    const auto& item = m->getData().at(lit::spectral_radiance_cal_name);
    ASSERT_EQ(item.size(), 1u);
    const auto& spectrum = dynamic_cast<const hd::PointSpectrumData&>(*item.front());
    EXPECT_EQ(spectrum.get_wavelengths(), (std::vector<std::uint32_t>{450, 550}));
    // The expected values come from the same library spline through the same four points. It is
    // evaluated in double and narrowed to float last, because the comparison below is exact.
    const hc::SplineFunction spline(Eigen::Vector4d(400, 500, 600, 700), Eigen::Vector4d(1, 3, 2, 5));
    EXPECT_EQ(spectrum.get_values(),
              (std::vector<float>{static_cast<float>(spline(450)), static_cast<float>(spline(550))}));
    // Time and load level are not resampled; they pass to the new spectrum unchanged.
    EXPECT_EQ(spectrum.get_time(), 12.5);
    EXPECT_EQ(spectrum.get_load_level(), 0.75);
}

TEST_F(DelvaneReferences, SpectralRadianceWithoutTheCalibrationSpectrum)
{
    auto m = test::raw_measurement(p);
    // With neither spectrum in the measurement the call returns false and does not throw.
    EXPECT_FALSE(module->processCalibration(m, hd::CalibrationType::SpectralRadiance, nullptr));
    // A spectrum already stored under the cal name is enough, even a single point at 500 and with
    // no cal2 item to resample.
    m->addDataElement(lit::spectral_radiance_cal_name, {std::make_shared<const hd::PointSpectrumData>(
                                                           std::vector<std::uint32_t>{500}, std::vector<float>{1.0f})});
    EXPECT_TRUE(module->processCalibration(m, hd::CalibrationType::SpectralRadiance, nullptr));
}
}  // namespace
