// Alpha blend of mono and RGB views with the pan.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.hpp"

namespace halvex::pansharpening::testing {
namespace {

struct BlendCase {
    const char* name;
    double value;
    double pan;
    double opacity;
    int expected;
};

class AlphablendValues : public ::testing::TestWithParam<BlendCase> {};

TEST_P(AlphablendValues, EightBitViewAndPan)
{
    const auto view = frozen_item<unsigned char>(4, 3, 3, constant(GetParam().value));
    const auto pan = frozen_item<unsigned char>(4, 3, 1, constant(GetParam().pan));
    const auto result = make(Algorithm::Alphablend)
                            ->sharp_and_select(wavelength_list(3), "all", view.get(), pan.get(), nullptr, 1.0, 1, false,
                                               GetParam().opacity);
    ASSERT_NE(result.cube_owner, nullptr) << "a blend always owns a new output";
    const cv::Mat out = image_of(result.cube);
    ASSERT_EQ(out.channels(), 3);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != GetParam().expected), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AlphablendValues,
                         ::testing::Values(BlendCase{"half", 100, 200, 0.5, 150},
                                           BlendCase{"half_tie_to_even", 101, 200, 0.5, 150},
                                           BlendCase{"quarter", 100, 200, 0.25, 125},
                                           BlendCase{"opaque", 100, 200, 1.0, 200},
                                           BlendCase{"transparent", 100, 200, 0.0, 100},
                                           BlendCase{"opacity_two_clamps", 100, 200, 2.0, 255}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(AlphablendScale, PanIsLeftOutAtOneTenThousandthOrBelow)
{
    const auto view = frozen_item<unsigned char>(4, 3, 1, constant(100));
    const auto pan = frozen_item<unsigned char>(4, 3, 1, constant(200));
    const auto algorithm = make(Algorithm::Alphablend);
    // A dark pan: blended in at the floor, it would halve the value.
    const auto dark_pan = frozen_item<unsigned char>(4, 3, 1, constant(0));
    const auto off = algorithm->sharp_and_select(wavelength_list(1), "all", view.get(), dark_pan.get(), nullptr, 0.0001,
                                                 2, false, 0.5);
    EXPECT_EQ(cv::countNonZero(image_of(off.cube) != 200), 0) << "the view times the multiplier";
    const auto on = algorithm->sharp_and_select(wavelength_list(1), "all", view.get(), pan.get(), nullptr, 0.00011, 2,
                                                false, 0.5);
    EXPECT_EQ(cv::countNonZero(image_of(on.cube) != 200), 0) << "(200 + 200) / 2";
    const auto on_quarter = algorithm->sharp_and_select(wavelength_list(1), "all", view.get(), pan.get(), nullptr,
                                                        0.00011, 1, false, 0.25);
    EXPECT_EQ(cv::countNonZero(image_of(on_quarter.cube) != 125), 0);
}

TEST(AlphablendPan, SixteenBitPanIsDividedBy256AndResampled)
{
    const auto view = frozen_item<unsigned char>(4, 3, 3, pattern(200));
    const auto pan = frozen_item<unsigned short>(8, 6, 1, pattern(60000));
    const auto result = make(Algorithm::Alphablend)
                            ->sharp_and_select(wavelength_list(3), "all", view.get(), pan.get(), nullptr, 1.0, 1, false,
                                               0.5);
    cv::Mat resized_view;
    cv::resize(view->to_mat_const(), resized_view, cv::Size(8, 6), 0, 0, cv::INTER_NEAREST);
    cv::Mat pan8;
    pan->to_mat_const().convertTo(pan8, CV_8U, 1.0 / 256.0);
    cv::Mat expected(6, 8, CV_8UC3);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float blended = static_cast<float>(resized_view.ptr<unsigned char>(y)[x * 3 + c]) * 0.5F +
                                      static_cast<float>(pan8.at<unsigned char>(y, x)) * 0.5F;
                expected.ptr<unsigned char>(y)[x * 3 + c] = cv::saturate_cast<unsigned char>(blended);
            }
        }
    }
    EXPECT_EQ(max_difference(image_of(result.cube), expected), 0.0);
    EXPECT_EQ(max_difference(image_of(result.pan), pan8), 0.0);
}

TEST(AlphablendView, ThreeChannelsWithTheWavelengthsOfItsCube)
{
    const auto view = frozen_item<float>(4, 3, 3, pattern(200));
    const auto pan = frozen_item<unsigned char>(4, 3, 1, pattern(256));
    const auto result = make(Algorithm::Alphablend)
                            ->sharp_and_select(wavelength_list(100, 450, 5), "all", view.get(), pan.get(), nullptr, 1.0,
                                               1, false, 0.0);
    ASSERT_NE(result.cube_owner, nullptr);
    EXPECT_EQ(result.cube->getChannels(), 3u);
    EXPECT_EQ(result.channel_names.size(), 100u);
    EXPECT_EQ(max_difference(image_of(result.cube), view->to_mat_const()), 0.0);
}

struct ShapeCase {
    const char* name;
    std::uint64_t channels;
    bool add_pan;
    const char* selection;
    const char* message;
    std::uint64_t pan_channels = 1;
};

class AlphablendRefuses : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(AlphablendRefuses, ViewsOtherThanMonoOrRgbAndThePanChannel)
{
    const auto& row = GetParam();
    const auto view = frozen_item<unsigned char>(4, 3, row.channels, pattern(200));
    const auto pan = frozen_item<unsigned char>(4, 3, row.pan_channels, pattern(256));
    expect_refusal<common::exception_invalid_argument>(
        [&] {
            make(Algorithm::Alphablend)
                ->sharp_and_select(wavelength_list(5), row.selection, view.get(), pan.get(), nullptr, 1.0, 1,
                                   row.add_pan, 0.5);
        },
        row.message);
}

constexpr const char* mono_or_rgb = "Alphablend pansharpening mode is only applicable to mono or RGB images!";
constexpr const char* no_pan_channel = "Cannot use Alphablend pansharpening mode with adding PAN image to cube!";
constexpr const char* panchromatic = "Panchromatic image format not supported.";

INSTANTIATE_TEST_SUITE_P(Shapes, AlphablendRefuses,
                         ::testing::Values(ShapeCase{"two_channels", 2, false, "all", mono_or_rgb},
                                           ShapeCase{"four_channels", 4, false, "all", mono_or_rgb},
                                           ShapeCase{"rgb_with_pan_channel", 3, true, "all", no_pan_channel},
                                           // The channel count is tested first.
                                           ShapeCase{"five_channels_with_pan_channel", 5, true, "all", mono_or_rgb},
                                           // Raised also where the selection would give the empty result.
                                           ShapeCase{"two_channels_nothing_picked", 2, false, "", mono_or_rgb},
                                           ShapeCase{"mono_pan_channel_nothing_picked", 1, true, "", no_pan_channel},
                                           // A pan of three channels is refused only after the checks above.
                                           ShapeCase{"rgb_pan_bad_selection", 3, false, "400:0:500",
                                                     "can't parse range selection string", 3},
                                           ShapeCase{"rgb_pan_two_channels", 2, false, "all", mono_or_rgb, 3},
                                           ShapeCase{"rgb_pan_with_pan_channel", 1, true, "all", no_pan_channel, 3},
                                           ShapeCase{"rgb_pan_mono_view", 1, false, "all", panchromatic, 3},
                                           ShapeCase{"rgb_pan_rgb_view", 3, false, "all", panchromatic, 3}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(AlphablendRefusesOrder, ParseErrorsComeFirst)
{
    const auto view = frozen_item<unsigned char>(4, 3, 2, pattern(200));
    const auto pan = frozen_item<unsigned char>(4, 3, 1, pattern(256));
    expect_refusal<common::exception_invalid_argument>(
        [&] {
            make(Algorithm::Alphablend)
                ->sharp_and_select(wavelength_list(5), "400:0:500", view.get(), pan.get(), nullptr, 1.0, 1, true, 0.5);
        },
        "can't parse range selection string");
}

}  // namespace
}  // namespace halvex::pansharpening::testing
