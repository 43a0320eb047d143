// Spectral-radiance cubes of the module against the analytic value on every route, the cases where the device and
// the host algorithms differ, and the refusals.
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace test = halvex::mods::delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
namespace hc = halvex::common;
namespace lit = hd::literals;
using measurement_ptr = std::shared_ptr<hd::Measurement>;
using values_t = std::vector<unsigned>;

// Checks spectral-radiance cubes voxel by voxel against a computed value. For each physical
// channel that is (raw - dark) / (white - white's dark) times the ratio of the integration times;
// two channels are then mixed by position and wavelength, and the result is multiplied by a factor
// of the wavelength. The fixture prepares references with processCalibration and compares cubes
// and info words. Where the device and host routes differ in values, flags or messages, the tests
// ask cudaUse(false) which one to expect. The later tests cover inputs that throw or quietly give
// no cube.
class DelvaneSpectralRadiance : public ::testing::Test {
protected:
    synth::DelvaneParameters p = synth::small_delvane_parameters();
    // Made from p, so p has to stay declared before it.
    std::shared_ptr<halvex::mods::IProduct> module = test::make_module(p);

    // The lists hold one count per physical channel, and the bit depth and time apply to white and
    // dark alike. Tests that need a reference without its preparation call test::sprad_reference
    // themselves.
    measurement_ptr prepared_reference(values_t white, values_t dark, int bits = 16, double time_ms = 10.0) const
    {
        auto m = test::sprad_reference(p, std::move(white), std::move(dark), bits, time_ms);
        EXPECT_TRUE(module->processCalibration(m, hd::CalibrationType::SpectralRadiance, nullptr));
        return m;
    }

    /// Every voxel of the stored float cube against (w_a p_a + w_b p_b) * factor of its wavelength, and every info
    /// word against `flags`.
    void expect_cube(const hd::Measurement& m, const std::vector<double>& per_channel, std::uint16_t flags) const
    {
        const auto* record = test::stored_cube_record(m);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->capture_mode(), hd::CaptureMode::Cube_SpectralRadiance);
        // The record says 16 bits although the voxels are 32-bit floats, as the type check below
        // shows.
        EXPECT_EQ(record->bit_depth(), 16);
        const cv::Mat cube = test::host_copy(*record->data());
        ASSERT_EQ(cube.type(), CV_32FC3);
        const auto wavelengths = synth::wavelengths(p);
        for (int y = 0; y < cube.rows; ++y) {
            for (int x = 0; x < cube.cols; ++x) {
                for (std::size_t k = 0; k < wavelengths.size(); ++k) {
                    // The channels may hold different counts, so even flat frames give voxels that
                    // depend on x and y, and each one needs its own expected value.
                    const double expected = synth::expected_voxel(p, per_channel, x, y, k) *
                                            test::sprad_factor(wavelengths[k]);
                    // The channels are interleaved within a row: x = 4 and k = 1 is element 13.
                    // The 3 is covered by the check for CV_32FC3 above.
                    const double value = cube.ptr<float>(y)[x * 3 + static_cast<int>(k)];
                    // The relative part allows for float rounding; the small absolute part keeps
                    // the tolerance above 0 where the expected value is 0. ASSERT stops at the
                    // first wrong voxel instead of reporting all of them.
                    ASSERT_NEAR(value, expected, 1e-5 * std::abs(expected) + 1e-9) << x << "," << y << "," << k;
                }
            }
        }
        // The lookup takes a shared pointer and the caller passes a reference, hence the copy.
        const auto info = hd::mat_from_measurement(std::make_shared<hd::Measurement>(m), lit::cube_info_name);
        ASSERT_TRUE(info);
        EXPECT_EQ(cv::countNonZero(*info != flags), 0) << cv::format(*info, cv::Formatter::FMT_DEFAULT);
    }
};

// One set of flat frames, with a count for each physical channel. raw_bits and target_ms hold for
// the raw frame and its dark, reference_bits and reference_ms for the white and its dark.
struct Flat {
    const char* name;
    int raw_bits;
    values_t raw;
    values_t dark;
    int reference_bits;
    values_t white;
    values_t white_dark;
    double target_ms;
    double reference_ms;
};
// Gives GoogleTest the row's name to print instead of the struct's bytes.
void PrintTo(const Flat& row, std::ostream* out)
{
    *out << row.name;
}
// Only the parameter interface is added, because the fixture already brings testing::Test.
class DelvaneSpectralRadianceFlat : public DelvaneSpectralRadiance, public ::testing::WithParamInterface<Flat> {};

TEST_P(DelvaneSpectralRadianceFlat, EqualsTheAnalyticValue)
{
    const Flat& c = GetParam();
    auto m = test::raw_measurement(p, c.raw_bits, c.raw, c.target_ms);
    // The module notes its steps here, and the last check of this test looks for the one that ends
    // the cube.
    m->addDataElement("profiling", {std::make_shared<hd::ProfileData>("profiling")});
    // This dark goes in as it was recorded, without processCalibration; only the reference is
    // prepared.
    const auto dark = test::raw_measurement(p, c.raw_bits, c.dark, c.target_ms);
    const auto reference = prepared_reference(c.white, c.white_dark, c.reference_bits, c.reference_ms);
    module->cubalize_sprad(m, dark.get(), nullptr, reference.get(), nullptr);

    // An 8-bit count stands for 16 counts of a 16-bit frame. With 8 bits on both sides the factors
    // cancel: (110 - 10) / (210 - 10) = 0.5.
    const double raw_scale = c.raw_bits == 8 ? 16.0 : 1.0;
    const double reference_scale = c.reference_bits == 8 ? 16.0 : 1.0;
    std::vector<double> per_channel;
    for (std::size_t i = 0; i < c.raw.size(); ++i) {
        // The counts are turned into doubles before subtracting, since unsigned values would wrap
        // where a dark exceeds its white.
        const double span = reference_scale * (double(c.white[i]) - double(c.white_dark[i]));
        // A white without signal counts as 0 instead of dividing by it. Otherwise, in the row with
        // the reference at 20 ms and the target at 10, the first channel is 1000 / 3000 x 2, about
        // 0.667: the reference gathered light for twice as long, so its counts are worth half.
        per_channel.push_back(span <= 0.0 ? 0.0
                                          : raw_scale * (double(c.raw[i]) - double(c.dark[i])) / span *
                                                (c.reference_ms / c.target_ms));
    }
    // No flag is expected in any row, not even where a white equals its dark.
    expect_cube(*m, per_channel, 0);
    EXPECT_TRUE(m->has_tag(lit::preview_name));
    EXPECT_TRUE(m->has_tag("DISTANCE_CHANNEL_OFFSETS_USED"));
    const auto& steps = dynamic_cast<const hd::ProfileData&>(*m->getData().at("profiling").front()).steps();
    EXPECT_TRUE(
        std::any_of(steps.begin(), steps.end(), [](const auto& step) { return step.first == "leave_Cubalize_SpRad"; }));
}

// The third row is the first with one white lowered from 2100 to 300, the count of its own dark,
// so that channel becomes 0 and the others keep their values. The last row sets 8-bit frames
// against 16-bit references, where the factor of 16 no longer cancels: 16 x 100 / 3000 is about
// 0.533.
INSTANTIATE_TEST_SUITE_P(Module, DelvaneSpectralRadianceFlat,
                         ::testing::Values(Flat{"sixteen_bit",
                                                16,
                                                {1100, 1300, 1700, 2500},
                                                {100, 100, 100, 100},
                                                16,
                                                {3100, 2100, 4000, 1100},
                                                {100, 300, 50, 100},
                                                10.0,
                                                10.0},
                                           Flat{"reference_at_twice_the_time",
                                                16,
                                                {1100, 1300, 1700, 2500},
                                                {100, 120, 140, 160},
                                                16,
                                                {3100, 2100, 4000, 1100},
                                                {100, 100, 100, 100},
                                                10.0,
                                                20.0},
                                           Flat{"white_equal_to_its_dark_gives_0",
                                                16,
                                                {1100, 1300, 1700, 2500},
                                                {100, 100, 100, 100},
                                                16,
                                                {3100, 300, 4000, 1100},
                                                {100, 300, 50, 100},
                                                10.0,
                                                10.0},
                                           Flat{"eight_bit_frames_and_references",
                                                8,
                                                {110, 130, 170, 250},
                                                {10, 10, 10, 10},
                                                8,
                                                {210, 150, 240, 120},
                                                {10, 20, 30, 40},
                                                10.0,
                                                10.0},
                                           Flat{"eight_bit_frames_sixteen_bit_references",
                                                8,
                                                {110, 130, 170, 250},
                                                {10, 10, 10, 10},
                                                16,
                                                {3100, 2100, 4000, 1100},
                                                {100, 300, 50, 100},
                                                10.0,
                                                10.0}),
                         [](const auto& row) { return std::string(row.param.name); });

// A dark above the raw frame, whose counts are 1000 in every channel.
struct BelowDark {
    const char* name;
    unsigned dark;
    std::uint16_t device_flags;  // the host flags every negative difference
};
void PrintTo(const BelowDark& row, std::ostream* out)
{
    *out << row.name;
}
class DelvaneSpectralRadianceBelowDark : public DelvaneSpectralRadiance,
                                         public ::testing::WithParamInterface<BelowDark> {};

// The two algorithms part here: the device clamps at 0 and flags beyond the tolerance (5 counts), the host keeps the
// negative value and flags it.
TEST_P(DelvaneSpectralRadianceBelowDark, DependsOnTheRoute)
{
    // The reference has a signal of 2000 in every channel, so the dark is all that changes between
    // the rows.
    const BelowDark& c = GetParam();
    auto m = test::raw_measurement(p, 16, {1000, 1000, 1000, 1000});
    const auto dark = test::raw_measurement(p, 16, {c.dark, c.dark, c.dark, c.dark});
    const auto reference = prepared_reference({2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    module->cubalize_sprad(m, dark.get(), nullptr, reference.get(), nullptr);
    // Subtracted as doubles, so the result can be negative: a dark of 1005 gives -5 / 2000 =
    // -0.0025, the value the host keeps.
    const double per_channel = (1000.0 - c.dark) / 2000.0;
    if (hc::cudaUse(false))
        expect_cube(*m, {0.0, 0.0, 0.0, 0.0}, c.device_flags);
    else
        expect_cube(*m, {per_channel, per_channel, per_channel, per_channel}, 0x0008);
}

// The darks lie 5 and 6 counts above the raw frame, on either side of the device's limit: 5 still
// passes without a flag, 6 sets 0x0008. The host sets it in both rows.
INSTANTIATE_TEST_SUITE_P(Module, DelvaneSpectralRadianceBelowDark,
                         ::testing::Values(BelowDark{"within_the_tolerance", 1005, 0},
                                           BelowDark{"beyond_the_tolerance", 1006, 0x0008}),
                         [](const auto& row) { return std::string(row.param.name); });

// Its own process: the setting is read once per process.
TEST_F(DelvaneSpectralRadiance, ADarkOfHalfTheTimeIsDoubledWithTheSetting)
{
    // Forced before the first cube of the process is made, since a later change would not be seen.
    hc::settings_file::instance("").force_property("correct_ref_integration_time", "true");
    auto m = test::raw_measurement(p, 16, {1100, 1300, 1700, 2500}, 10.0);
    // 50 counts in 5 ms stand for 100 in the target's 10 ms. The first channel is then (1100 -
    // 100) / 2000 = 0.5; without the doubling it would be 0.525.
    const auto dark = test::raw_measurement(p, 16, {50, 50, 50, 50}, 5.0);
    const auto reference = prepared_reference({2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    module->cubalize_sprad(m, dark.get(), nullptr, reference.get(), nullptr);
    expect_cube(*m, {0.5, 0.6, 0.8, 1.2}, 0);
}

TEST_F(DelvaneSpectralRadiance, WithoutTheCalibrationSpectrum)
{
    halvex::set_global_loglevel(hc::level::debug);
    auto m = test::raw_measurement(p);
    const auto dark = test::raw_measurement(p, 16, {10, 10, 10, 10});
    // Taken straight from test::sprad_reference: it has its frames, but processCalibration, which
    // the other tests run first, is left out.
    const auto reference = test::sprad_reference(p, {2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    const halvex::test::scoped_recording_sink sink;
    // The sink is made before this call, because the exception type alone does not tell the
    // reason; the debug message does.
    EXPECT_THROW(module->cubalize_sprad(m, dark.get(), nullptr, reference.get(), nullptr), hc::exception_invalid_state);
    const auto debug = halvex::test::texts_at(sink, hc::level::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "calc_coreciton: invalid sprad"), debug.end());
    EXPECT_FALSE(m->has_cube());
}

TEST_F(DelvaneSpectralRadiance, AShortCalibrationSpectrumIsRefused)
{
    auto m = test::raw_measurement(p);
    const auto dark = test::raw_measurement(p, 16, {10, 10, 10, 10});
    auto reference = test::sprad_reference(p, {2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    // Set by hand in place of the preparation. It covers 500 and 550 only, while the module has
    // three wavelengths, so there is one factor too few.
    reference->addDataElement(lit::spectral_radiance_cal_name,
                              {std::make_shared<const hd::PointSpectrumData>(std::vector<std::uint32_t>{500, 550},
                                                                             std::vector<float>{1.0f, 1.0f})});
    // Caught by hand because the message is compared too. ADD_FAILURE reports a call that returns
    // normally, and an exception of another type leaves the test and fails it.
    try {
        module->cubalize_sprad(m, dark.get(), nullptr, reference.get(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const hc::exception_invalid_argument& e) {
        const std::string text = halvex::get_msgid(e.message());
        EXPECT_EQ(text, hc::cudaUse(false)
                            ? "number of sprad factors differs from number of wavelengths (cudaCubalizePrepared)"
                            : "number of sprad factors differs from number of wavelengths (cubalize_sprad)");
    }
    EXPECT_FALSE(m->has_cube());
}

TEST_F(DelvaneSpectralRadiance, AReferenceWithoutItsRadianceFrameIsRefused)
{
    auto m = test::raw_measurement(p);
    const auto dark = test::raw_measurement(p, 16, {10, 10, 10, 10});
    auto reference = prepared_reference({2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    // Removed after the preparation, so the reference has been accepted once and lacks only this
    // frame when the cube is made.
    reference->del_Data(lit::spectral_radiance_name);
    // The routes notice the gap at different places and throw different types, so the expected
    // exception depends on the route as well as the text.
    if (hc::cudaUse(false)) {
        EXPECT_THROW(module->cubalize_sprad(m, dark.get(), nullptr, reference.get(), nullptr),
                     hc::exception_invalid_argument);  // the launcher's refusal
    } else {
        try {
            module->cubalize_sprad(m, dark.get(), nullptr, reference.get(), nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const hc::exception_corrupted_calibration& e) {
            EXPECT_EQ(halvex::get_msgid(e.message()), "Invalid spectral radiance.");
        }
    }
    EXPECT_FALSE(m->has_cube());
}

TEST_F(DelvaneSpectralRadiance, AMissingFrameGivesNoCube)
{
    const auto reference = prepared_reference({2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    auto without_frame = test::raw_measurement(p);
    // A measurement or a dark without its frame is no exception here: the call returns and leaves
    // no cube, unlike the faulty references in the tests above.
    without_frame->del_Data(p.channel_id);
    const auto dark = test::raw_measurement(p, 16, {10, 10, 10, 10});
    module->cubalize_sprad(without_frame, dark.get(), nullptr, reference.get(), nullptr);
    EXPECT_FALSE(without_frame->has_cube());

    auto m = test::raw_measurement(p);
    auto dark_without_frame = test::raw_measurement(p);
    dark_without_frame->del_Data(p.channel_id);
    module->cubalize_sprad(m, dark_without_frame.get(), nullptr, reference.get(), nullptr);
    // No dark at all is treated like a dark without a frame. The check below covers both calls,
    // since they use the same measurement.
    module->cubalize_sprad(m, nullptr, nullptr, reference.get(), nullptr);
    EXPECT_FALSE(m->has_cube());
}

TEST_F(DelvaneSpectralRadiance, AFloatDarkIsRefused)
{
    auto m = test::raw_measurement(p);
    auto dark = test::raw_measurement(p);
    // The size fits the sensor, so the pixel type is the only thing wrong with this dark.
    test::replace_frame(*dark, p, cv::Mat(p.sensor, CV_32FC1, cv::Scalar(10.0)));
    const auto reference = prepared_reference({2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    try {
        module->cubalize_sprad(m, dark.get(), nullptr, reference.get(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const hc::exception_invalid_argument& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), hc::cudaUse(false) ? "invalid dark raw pixelformat (cudaPrepareSprad)"
                                                                     : "invalid dark pixelformat (cubalize_sprad)");
    }
    EXPECT_FALSE(m->has_cube());
}

// One reference frame of a wrong type and the message each route must give for it.
struct ReferenceFrame {
    const char* name;
    const char* item;  // the reference frame replaced
    int type;          // by a flat one of this OpenCV type
    const char* host_message;
    const char* device_message;
};

void PrintTo(const ReferenceFrame& row, std::ostream* os)
{
    *os << row.name;
}

class DelvaneSpectralRadianceReferenceFrames : public DelvaneSpectralRadiance,
                                               public ::testing::WithParamInterface<ReferenceFrame> {};

TEST_P(DelvaneSpectralRadianceReferenceFrames, OfAWrongTypeAreRefusedByName)
{
    const auto& row = GetParam();
    auto m = test::raw_measurement(p);
    const auto dark = test::raw_measurement(p, 16, {10, 10, 10, 10});
    auto reference = prepared_reference({2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    // Replaced after the preparation, which therefore ran on proper frames; the wrong type is
    // first met when the cube is made.
    reference->addDataElement(row.item, {hd::genericdata_from_mat(cv::Mat(p.sensor, row.type, cv::Scalar(10)), false)});
    try {
        module->cubalize_sprad(m, dark.get(), nullptr, reference.get(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const hc::exception_invalid_argument& e) {
        // Each route has its own text naming the frame at fault, so a refusal for some other
        // reason does not pass.
        EXPECT_EQ(halvex::get_msgid(e.message()), hc::cudaUse(false) ? row.device_message : row.host_message);
    }
    EXPECT_FALSE(m->has_cube());
}

// The float frames are refused for their own type. The 8-bit dark has a type that other tests use
// for references, but here it meets a 16-bit white, so the messages are about the pair.
INSTANTIATE_TEST_SUITE_P(Module, DelvaneSpectralRadianceReferenceFrames,
                         ::testing::Values(ReferenceFrame{"float_white", "SpRad", CV_32FC1,
                                                          "invalid sprad white pixelformat (cubalize_sprad)",
                                                          "invalid sprad white raw pixelformat (cudaPrepareSprad)"},
                                           ReferenceFrame{"float_white_dark", "SpRadDark", CV_32FC1,
                                                          "invalid sprad dark pixelformat (cubalize_sprad)",
                                                          "invalid sprad dark raw pixelformat (cudaPrepareSprad)"},
                                           ReferenceFrame{"eight_bit_white_dark", "SpRadDark", CV_8UC1,
                                                          "invalid sprad pixelformat (cubalize_sprad)",
                                                          "sprad refrences pixelformats not equal (cudaPrepareSprad)"}),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace
