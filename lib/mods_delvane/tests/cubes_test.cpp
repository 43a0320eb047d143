// Raw and dark-subtracted cubes of the module against analytic values of the synthetic calibration.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace delvane = halvex::mods::delvane;
namespace test = delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
namespace hc = halvex::common;
namespace lit = hd::literals;
namespace dc = halvex::delvane_common;
using Type = hd::CalibrationType::CalibrationType;

// Reads the first element of the "profiling" item and drops the times. A measurement without that
// item makes at() throw, and an element of another type makes the reference cast throw, so
// add_profile has to come first.
std::vector<std::string> profile_steps(const hd::Measurement& m)
{
    std::vector<std::string> names;
    for (const auto& [name, time] : dynamic_cast<const hd::ProfileData&>(*m.getData().at("profiling").front()).steps())
        names.push_back(name);
    return names;
}

// Has to run before the cube is computed, so that the recorded steps have a profile to go to and
// profile_steps finds the item.
void add_profile(hd::Measurement& m)
{
    m.addDataElement("profiling", {std::make_shared<hd::ProfileData>("profiling")});
}

// GoogleTest builds a new fixture for each test, so parameters and module start afresh and no test
// sees the state of another.
class DelvaneCubes : public ::testing::Test {
protected:
    synth::DelvaneParameters p = synth::small_delvane_parameters();
    // Built from p, which has to stay declared above it because members are initialised in the
    // order of declaration.
    std::shared_ptr<halvex::mods::IProduct> module = test::make_module(p);

    // The dark reference of a flat frame, prepared as processing does.
    std::shared_ptr<hd::Measurement> dark(unsigned value, int bit_depth = 16, double integration_time_ms = 10.0) const
    {
        auto reference = test::raw_measurement(p, bit_depth, {value, value, value, value}, integration_time_ms);
        // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
        // function with a result. On failure the reference is still returned.
        EXPECT_TRUE(module->processCalibration(reference, hd::CalibrationType::Dark, nullptr));
        return reference;
    }
};

// ---- raw cubes

struct Depth {
    const char* name;
    int bit_depth;
    // One count per channel, in the scale of bit_depth.
    std::vector<unsigned> values;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const Depth& row, std::ostream* out)
{
    *out << row.name;
}
class DelvaneRawCube : public DelvaneCubes, public ::testing::WithParamInterface<Depth> {};

TEST_P(DelvaneRawCube, HoldsTheAnalyticValuesWithItsItems)
{
    const auto& row = GetParam();
    auto m = test::raw_measurement(p, row.bit_depth, row.values);
    add_profile(*m);
    // With no distance reference and no stored offsets in m, the module falls back on its current
    // offsets, which the comparison with the fresh state below confirms.
    module->cubalize_raw(m, nullptr);

    const auto* record = test::stored_cube_record(*m);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->capture_mode(), hd::CaptureMode::Cube_Raw);
    // Expected for both rows, although the buffer of the eight-bit row is CV_8U. The element type
    // therefore has to be taken from the matrix, not from this number.
    EXPECT_EQ(record->bit_depth(), 16);
    EXPECT_EQ(*record->wavelengths_nm(), (std::vector<std::uint32_t>{500, 550, 600}));
    const cv::Mat cube = test::host_copy(*record->data());
    // Fatal on a mismatch, since the loop below picks its pointer type by bit depth and would
    // misread a buffer of another one.
    ASSERT_EQ(cube.depth(), row.bit_depth == 8 ? CV_8U : CV_16U);
    const std::vector<double> values(row.values.begin(), row.values.end());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int k = 0; k < 3; ++k) {
                // Bands are interleaved within a row: pixel x = 2, band k = 1 lies at index 2 * 3
                // + 1 = 7.
                const double voxel = row.bit_depth == 8 ? cube.ptr<std::uint8_t>(y)[x * 3 + k]
                                                        : cube.ptr<std::uint16_t>(y)[x * 3 + k];
                EXPECT_NEAR(voxel, synth::expected_voxel(p, values, x, y, static_cast<std::size_t>(k)), 1.0)
                    << x << " " << y << " " << k;
            }

    const auto info = hd::mat_from_measurement(m, lit::cube_info_name);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size(), cv::Size(8, 8));
    // One info word belongs to each of the 8 x 8 pixels. Bit 0 marks over-illumination, so it has
    // to stay clear for these moderate counts, as does bit 1.
    EXPECT_EQ(cv::countNonZero(*info & 0x0003), 0);
    EXPECT_FALSE(m->has_tag(lit::overillumination_flag_name));
    EXPECT_TRUE(m->has_tag(lit::preview_name));
    // Reads back the offsets which the module wrote to the measurement. The item names have to
    // match those it saves under; the "_USED" names are distinct from the ones a distance
    // reference carries.
    const dc::offsets used(m.get(), "DISTANCE_CHANNEL_OFFSETS_USED", "DISTANCE_ZOOM_USED", "DISTANCE_PAN_OFFSETS_USED",
                           "", "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
    // A second state from the same parameters holds the same starting offsets as the module, whose
    // own state is not reachable through IProduct.
    const auto state = test::make_state(p);
    EXPECT_EQ(used, *state->current_offsets);
    const auto steps = profile_steps(*m);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "enter_Cubalize_Raw"), steps.end());
    EXPECT_NE(std::find(steps.begin(), steps.end(), "leave_Cubalize_Raw"), steps.end());
}
INSTANTIATE_TEST_SUITE_P(Frames, DelvaneRawCube,
                         ::testing::Values(Depth{"sixteen_bit", 16, {300, 1000, 1700, 2400}},
                                           Depth{"eight_bit", 8, {20, 60, 100, 140}}),
                         [](const auto& row) { return std::string(row.param.name); });

// One setting of the limit with the flag text it should lead to. The comparison is strict: 64
// flagged pixels stay within a limit of 64 but exceed 63, and the text then gives the count, "64".
struct Limit {
    const char* name;
    const char* max_over_illuminated;
    std::string flag;
};
void PrintTo(const Limit& row, std::ostream* out)
{
    *out << row.name;
}
class DelvaneOverIllumination : public ::testing::TestWithParam<Limit> {};

// A saturated frame flags all 64 cube pixels.
TEST_P(DelvaneOverIllumination, FlagsCountsAboveTheLimit)
{
    const auto p = synth::small_delvane_parameters();
    const auto module = test::make_module(
        p, [&](pugi::xml_node node) { test::set_value(node, "MaxOverIlluminated", GetParam().max_over_illuminated); });
    auto m = test::raw_measurement(p, 16, {4095, 4095, 4095, 4095});
    module->cubalize_raw(m, nullptr);
    const auto info = hd::mat_from_measurement(m, lit::cube_info_name);
    ASSERT_TRUE(info);
    // The info bits do not depend on the limit: all 8 * 8 = 64 pixels carry bit 0 in both rows,
    // and the limit decides only about the flag item.
    EXPECT_EQ(cv::countNonZero(*info & 0x0001), 64);
    EXPECT_EQ(test::text_of(*m, lit::overillumination_flag_name), GetParam().flag);
}
INSTANTIATE_TEST_SUITE_P(MaxOverIlluminated, DelvaneOverIllumination,
                         ::testing::Values(Limit{"at_the_limit", "64", ""}, Limit{"one_below", "63", "64"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DelvaneCubes, OffsetsUsedAreReusedAndADistanceReferenceTakesPrecedence)
{
    const auto state = test::make_state(p);
    const cv::Mat frame = test::noise_frame(p);
    const auto raw = hd::genericdata_from_mat(frame, false)->freeze();
    // Computes the expected cube directly from the calibration for given offsets, so the
    // comparisons below show which offsets the module chose.
    const auto cube_of = [&](const dc::offsets& offsets) {
        return test::host_copy(*state->calib->cubalize(raw, offsets, dc::ProcessingDataType::AsRaw).cube);
    };
    // The two sets differ in the shift of all four channels, so a mix-up between them shows in the
    // cube of a noise frame.
    const dc::offsets used({{{1, 1}, {0, 0}, {1, 0}, {0, 1}}}, std::nullopt, 1.0, false, 1.0, 800.0);
    const dc::offsets measured({{{0, -1}, {1, 1}, {0, 0}, {1, 0}}}, std::nullopt, 1.0, false, 1.0, 500.0);

    auto m = test::raw_measurement(p);
    test::replace_frame(*m, p, frame);
    module->cubalize_raw(m, nullptr);
    EXPECT_TRUE(test::same(test::host_copy(*test::stored_cube(*m)), cube_of(*state->current_offsets)));

    // Replaces the offsets that the first run left in m, as if the measurement had been processed
    // earlier with another set.
    used.saveToMeasurement(m, "DISTANCE_CHANNEL_OFFSETS_USED", "DISTANCE_ZOOM_USED", "DISTANCE_PAN_OFFSETS_USED", "",
                           "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
    module->cubalize_raw(m, nullptr);
    const cv::Mat with_used = test::host_copy(*test::stored_cube(*m));
    EXPECT_TRUE(test::same(with_used, cube_of(used)));
    // Guards the check above: if both sets gave the same cube, equality would not prove that the
    // stored offsets were taken.
    EXPECT_FALSE(test::same(with_used, cube_of(*state->current_offsets)));

    auto distance = test::raw_measurement(p);
    measured.saveToMeasurement(distance, "DISTANCE_CHANNEL_OFFSETS", "DISTANCE_ZOOM", "DISTANCE_PAN_OFFSETS", "",
                               "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
    // Here m carries used offsets and the reference carries measured ones; the reference has to
    // win.
    module->cubalize_raw(m, distance.get());
    EXPECT_TRUE(test::same(test::host_copy(*test::stored_cube(*m)), cube_of(measured)));
}

TEST_F(DelvaneCubes, NoRawFrameStoresNoCubeButClearsStaleFlags)
{
    auto m = test::raw_measurement(p);
    m->del_Data(p.channel_id);
    m->addDataElement(lit::poor_reference_flag_name, {std::make_shared<const hd::StringData>("12")});
    // The unary plus turns each captureless lambda into a plain function pointer. The two closures
    // have different types and could not share one initializer list otherwise.
    for (const auto& run : {+[](const halvex::mods::IProduct&module, std::shared_ptr<hd::Measurement>&target,
                                const hd::Measurement*reference) { module.cubalize_raw(target, reference); },
                            +[](const halvex::mods::IProduct&module, std::shared_ptr<hd::Measurement>&target,
                                const hd::Measurement*reference) { module.cubalize_ds(target, reference, nullptr); }}) {
        // A usable dark, so that the missing frame is the reason for the missing cube in the
        // dark-subtracted run too.
        const auto reference = dark(100);
        run(*module, m, reference.get());
        EXPECT_FALSE(m->has_cube());
        EXPECT_FALSE(m->has_tag(lit::poor_reference_flag_name));
    }
}

// ---- dark-subtracted cubes

TEST_F(DelvaneCubes, DarkSubtractedCubeOfFlatFrames)
{
    const auto reference = dark(300);
    auto m = test::raw_measurement(p, 16, {1000, 1000, 1000, 1000});
    add_profile(*m);
    module->cubalize_ds(m, reference.get(), nullptr);
    const auto* record = test::stored_cube_record(*m);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->capture_mode(), hd::CaptureMode::Cube_DarkSubtract);
    const cv::Mat cube = test::host_copy(*record->data());
    // Flat frames make the result independent of channel shifts, so an exact comparison works:
    // 1000 - 300 = 700 in each band.
    EXPECT_TRUE(test::same(cube, cv::Mat(8, 8, CV_16UC3, cv::Scalar(700, 700, 700))));
    EXPECT_FALSE(m->has_tag(lit::err_inttime_flag_name_dark));
    const auto steps = profile_steps(*m);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "leave_Cubalize_DS"), steps.end());
}

TEST_F(DelvaneCubes, DarkOfAnotherTimeIsFlaggedAndIgnoredWithoutCorrection)
{
    // Recorded with 5 ms against the 10 ms of the measurement. Without correction the dark is
    // subtracted unscaled, 1000 - 300 = 700, and the flag records the difference.
    const auto reference = dark(300, 16, 5.0);
    auto m = test::raw_measurement(p, 16, {1000, 1000, 1000, 1000});
    module->cubalize_ds(m, reference.get(), nullptr);
    EXPECT_TRUE(test::same(test::host_copy(*test::stored_cube(*m)), cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(700))));
    EXPECT_TRUE(m->has_tag(lit::err_inttime_flag_name_dark));
}

// Its own process: the setting is read once per process.
TEST_F(DelvaneCubes, CorrectedDarkOfHalfTheTimeCountsTwice)
{
    // Has to precede the first use of the setting. The time ratio is then 10 / 5 = 2, the dark
    // counts as 300 * 2 = 600, and 1000 - 600 = 400 remains.
    hc::settings_file::instance("").force_property("correct_ref_integration_time", "true");
    const auto reference = dark(300, 16, 5.0);
    auto m = test::raw_measurement(p, 16, {1000, 1000, 1000, 1000});
    module->cubalize_ds(m, reference.get(), nullptr);
    EXPECT_TRUE(test::same(test::host_copy(*test::stored_cube(*m)), cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(400))));
}

TEST_F(DelvaneCubes, UnusableDarksGiveNoCube)
{
    auto m = test::raw_measurement(p);
    // A raw measurement that has not gone through processCalibration, so it holds no prepared
    // dark.
    const auto unprocessed = test::raw_measurement(p);
    module->cubalize_ds(m, unprocessed.get(), nullptr);
    EXPECT_FALSE(m->has_cube());
    module->cubalize_ds(m, nullptr, nullptr);
    EXPECT_FALSE(m->has_cube());

    // A dark of another calibration: a smaller cube.
    auto other = p;
    other.target = {6, 6};
    const auto other_module = test::make_module(other);
    auto foreign = test::raw_measurement(other);
    // Prepared by its own module, so the reference is a valid dark and is turned down for its
    // dimensions alone.
    ASSERT_TRUE(other_module->processCalibration(foreign, hd::CalibrationType::Dark, nullptr));
    // Installed after the earlier calls, so their messages do not enter the count of warnings
    // below.
    const halvex::test::scoped_recording_sink sink;
    module->cubalize_ds(m, foreign.get(), nullptr);
    EXPECT_FALSE(m->has_cube());
    const auto warnings = halvex::test::texts_at(sink, hc::level::warning);
    // Fatal, because front() on an empty vector is undefined. The single warning has to name both
    // sizes, that of the dark and that of the cube.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.front().find("6 x 6 x 3"), std::string::npos) << warnings.front();
    EXPECT_NE(warnings.front().find("8 x 8 x 3"), std::string::npos) << warnings.front();
}
}  // namespace
