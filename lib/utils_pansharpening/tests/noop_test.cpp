// Resampling only: the pass-through, the multiplier, the PAN channel and the resampling of picked channels.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.hpp"

namespace halvex::pansharpening::testing {
namespace {

// Runs the Noop algorithm and checks when it hands back the caller's cube and when it builds a new
// one. The first tests keep the cube's grid and vary the scale, the selection and the PAN channel;
// the later ones move to the pan's grid and compare with cv::resize. This table turns an
// interpolation number into the matching OpenCV code. Its order has to agree with the numeric
// values of Interpolation and with the name table used for the test suffixes, because one integer
// parameter indexes both tables and is cast to the enum.
constexpr int opencv_code[] = {cv::INTER_NEAREST, cv::INTER_LINEAR_EXACT, cv::INTER_CUBIC, cv::INTER_LANCZOS4};

// Pan and cube have the same 8 x 6 grid, all ten wavelengths are selected and no PAN channel is
// added, so there is nothing to resample or drop.
TEST(NoopPassThrough, SameGridEveryWavelengthNoPanChannelHandsBackTheCallersCube)
{
    const auto cube = frozen_item<unsigned char>(8, 6, 10, pattern(250));
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(200));
    for (int multiplier : {1, 2}) {
        // Even a multiplier above 1 leaves the cube unscaled here.
        const auto result = make(Algorithm::Noop)
                                ->sharp_and_select(wavelength_list(10), "all", cube.get(), pan.get(), nullptr, 1.0,
                                                   static_cast<std::uint8_t>(multiplier), false, 0.0);
        // The result points at the caller's own cube and its owner is null. The caller's cube
        // therefore has to outlive the result.
        EXPECT_EQ(result.cube, cube.get());
        EXPECT_EQ(result.cube_owner, nullptr);
        EXPECT_DOUBLE_EQ(result.pan_factor, 1.0);
        EXPECT_DOUBLE_EQ(result.pan_reduction, 1.0);
        EXPECT_EQ(result.channel_names.size(), 10u);
        // The list starts at 450 nm in steps of 50, so the tenth entry is 450 + 9 * 50 = 900.
        EXPECT_EQ(result.channel_names.back(), "900nm");
        ASSERT_NE(result.pan, nullptr);
        // Unlike the cube, the pan must not share the caller's buffer: the addresses differ while
        // the contents are equal.
        EXPECT_NE(result.pan->get_const_anonymous(), pan->get_const_anonymous()) << "the pan must be a copy";
        EXPECT_EQ(max_difference(image_of(result.pan), pan->to_mat_const()), 0.0);
    }
}

// At scale 0 the output stays on the cube's 8 x 6 grid although the pan is 20 x 15. The caller's
// cube comes back here too, and the multiplier of 3 leaves it unscaled.
TEST(NoopPassThrough, ScaleZeroPassesWhateverThePansSize)
{
    const auto cube = frozen_item<float>(8, 6, 4, pattern(250));
    const auto pan = frozen_item<unsigned short>(20, 15, 1, pattern(60000));
    const auto result = make(Algorithm::Noop)
                            ->sharp_and_select(wavelength_list(4), "all", cube.get(), pan.get(), nullptr, 0.0, 3, false,
                                               0.0);
    EXPECT_EQ(result.cube, cube.get());
    // The reduction is the pan's width over the output's, 20 / 8 = 2.5, and the returned pan
    // shrinks to the cube's 8 columns.
    EXPECT_DOUBLE_EQ(result.pan_reduction, 20.0 / 8.0);
    ASSERT_NE(result.pan, nullptr);
    EXPECT_EQ(result.pan->getColumns(), 8u);
}

// Dropping a single wavelength is enough to end the pass-through: the result owns a new cube, and
// the multiplier now takes effect.
TEST(NoopMultiplier, OneWavelengthDeselectedGivesNewOutputScaledAndSaturated)
{
    const auto cube = frozen_item<unsigned char>(8, 6, 10, pattern(256));
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(200));
    // 450 to 850 nm: every wavelength but the last.
    const auto result = make(Algorithm::Noop)
                            ->sharp_and_select(wavelength_list(10), "450-850", cube.get(), pan.get(), nullptr, 1.0, 2,
                                               false, 0.0);
    ASSERT_NE(result.cube_owner, nullptr);
    EXPECT_EQ(result.channel_names.size(), 9u);
    const cv::Mat out = image_of(result.cube);
    ASSERT_EQ(out.channels(), 9);
    const cv::Mat source = cube->to_mat_const();
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            for (int c = 0; c < 9; ++c) {
                // The source steps 10 channels per pixel and the output 9. The dropped wavelength
                // is the last, so index c means the same wavelength on both sides.
                const int value = source.ptr<unsigned char>(y)[x * 10 + c];
                // Doubling is clamped at 255: 100 becomes 200, while 130 would be 260 and is
                // stored as 255.
                EXPECT_EQ(out.ptr<unsigned char>(y)[x * 9 + c], std::min(255, value * 2)) << x << "," << y << "," << c;
            }
        }
    }
}

// Adding the PAN channel forces a new cube even with every wavelength selected on the same grid.
// Cube and pan are both 16-bit, so the pan values can be compared without any scaling.
TEST(NoopPanChannel, ComesFirstInEveryPixel)
{
    const auto cube = frozen_item<unsigned short>(8, 6, 10, pattern(4000));
    const auto pan = frozen_item<unsigned short>(8, 6, 1, pattern(60000));
    const auto result = make(Algorithm::Noop)
                            ->sharp_and_select(wavelength_list(10), "all", cube.get(), pan.get(), nullptr, 1.0, 1, true,
                                               0.0);
    ASSERT_NE(result.cube_owner, nullptr);
    EXPECT_EQ(result.channel_names.size(), 11u);
    EXPECT_EQ(result.channel_names.front(), "PAN");
    const cv::Mat out = image_of(result.cube);
    std::vector<int> spectral(10);
    for (int c = 0; c < 10; ++c) {
        // PAN takes channel 0, which moves the wavelengths up by one, so cube channel c is read
        // from output channel c + 1.
        spectral[static_cast<std::size_t>(c)] = c + 1;
    }
    EXPECT_EQ(max_difference(pick_channels(out, {0}), pan->to_mat_const()), 0.0);
    EXPECT_EQ(max_difference(pick_channels(out, spectral), cube->to_mat_const()), 0.0);
}

// Indexed by the same parameter as opencv_code, so both lists need the same order.
const char* const interpolations[] = {"nearest", "linear", "cubic", "lanczos"};
// The order follows the switch in the parameterised test: 0 is u8, 1 is u16 and 2 is float.
const char* const types[] = {"u8", "u16", "float"};

// Resampling against cv::resize of the whole cube made here, for every interpolation and cube element type.
class NoopResampling : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Compares one selection for one element type. `picked` holds the channel indices that `selection`
// should resolve to, and they must be kept in step by hand.
template <typename C>
void check_resampling(int interpolation, const char* selection, const std::vector<int>& picked)
{
    const auto cube = frozen_item<C>(8, 6, 6, pattern(250));
    const auto pan = frozen_item<unsigned char>(20, 14, 1, pattern(200));
    const auto result = make(Algorithm::Noop, static_cast<Interpolation>(interpolation))
                            ->sharp_and_select(wavelength_list(6), selection, cube.get(), pan.get(), nullptr, 1.0, 2,
                                               false, 0.0);
    ASSERT_NE(result.cube, nullptr);
    // The factor follows the widths, 20 / 8 = 2.5; the heights would give 14 / 6, about 2.33.
    EXPECT_DOUBLE_EQ(result.pan_factor, 20.0 / 8.0);
    cv::Mat whole;
    // Each channel is resampled on its own, so resizing the whole cube and then picking channels
    // gives the same values as picking first.
    cv::resize(cube->to_mat_const(), whole, cv::Size(20, 14), 0, 0, opencv_code[interpolation]);
    cv::Mat expected;
    // The multiplier is applied after resampling, in the cube's own depth. An 8-bit 150 doubles to
    // 300 and is stored as 255, while a float cube keeps 300.
    pick_channels(whole, picked).convertTo(expected, whole.depth(), 2.0);
    EXPECT_EQ(max_difference(image_of(result.cube), expected), 0.0);
    cv::Mat expected_pan;
    // The pan already has the output size of 20 x 14, so this resize changes nothing and the
    // returned pan must equal the input for each interpolation.
    cv::resize(pan->to_mat_const(), expected_pan, cv::Size(20, 14), 0, 0, opencv_code[interpolation]);
    EXPECT_EQ(max_difference(image_of(result.pan), expected_pan), 0.0);
}

TEST_P(NoopResampling, EqualsResizingTheWholeCube)
{
    const auto [interpolation, type] = GetParam();
    // Six wavelengths run from 450 to 700 nm in steps of 50, so 500 is index 1 and 650 is index 4.
    // The second row covers the full selection.
    for (const auto& [selection, picked] :
         {std::pair<const char*, std::vector<int>>{"500,650", {1, 4}}, {"all", {0, 1, 2, 3, 4, 5}}}) {
        SCOPED_TRACE(selection);
        switch (type) {
        case 0: check_resampling<unsigned char>(interpolation, selection, picked); break;
        case 1: check_resampling<unsigned short>(interpolation, selection, picked); break;
        default: check_resampling<float>(interpolation, selection, picked); break;
        }
    }
}

// Four interpolations times three element types give 12 tests, with names such as nearest_u8. A
// new entry needs its table extended as well as the range.
INSTANTIATE_TEST_SUITE_P(InterpolationAndType, NoopResampling,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 3)), [](const auto& row) {
                             return std::string(interpolations[std::get<0>(row.param)]) + "_" +
                                    types[std::get<1>(row.param)];
                         });

// The view has 3 channels although the list has 100 wavelengths, so the selection cannot index its
// channels. They are all resampled, while the names list the selected wavelengths: 450 to 500 nm
// in steps of 5 is 11 names.
TEST(NoopRenderedView, KeepsItsChannelsWhileNamesFollowTheSelection)
{
    const auto view = frozen_item<unsigned char>(8, 6, 3, pattern(250));
    const auto pan = frozen_item<unsigned char>(16, 12, 1, pattern(200));
    const auto result = make(Algorithm::Noop)
                            ->sharp_and_select(wavelength_list(100, 450, 5), "450-500", view.get(), pan.get(), nullptr,
                                               1.0, 1, false, 0.0);
    ASSERT_NE(result.cube, nullptr);
    EXPECT_EQ(result.cube->getChannels(), 3u);
    EXPECT_EQ(result.channel_names.size(), 11u);
    cv::Mat expected;
    cv::resize(view->to_mat_const(), expected, cv::Size(16, 12), 0, 0, cv::INTER_NEAREST);
    EXPECT_EQ(max_difference(image_of(result.cube), expected), 0.0);
}

}  // namespace
}  // namespace halvex::pansharpening::testing
