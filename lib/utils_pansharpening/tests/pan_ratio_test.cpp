// Pan-ratio weights: the ratio scaled back from 10000, the caller's ratio image left alone, the scale floor.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.hpp"

namespace halvex::pansharpening::testing {
namespace {

// Checks the pan-ratio algorithm, which multiplies each cube pixel by 0.0001 times the ratio image
// at that place. The cube, and where needed the ratio, is first brought to the output grid; then
// multiplier and weight are applied and the product is stored in the cube's element type. The
// tests compare with OpenCV results computed here, using times_ratio where the weights vary. They
// also check that the ratio image survives a call unchanged and that weighting starts above a
// scale of 0.001.
TEST(PanRatioIdentity, RatioOfTenThousandGivesTheResampledCubeTimesTheMultiplier)
{
    const auto cube = frozen_item<unsigned short>(8, 6, 5, pattern(4000));
    const auto pan = frozen_item<unsigned char>(16, 12, 1, pattern(256));
    const auto ratio = ratio_image(16, 12, constant(10000));
    const auto result = make(Algorithm::HalvexPanRatio, Interpolation::Linear)
                            ->sharp_and_select(wavelength_list(5), "all", cube.get(), pan.get(), ratio.get(), 1.0, 3,
                                               false, 0.0);
    // A ratio of 10000 is a weight of 1, so the pan's pattern must leave no trace and the output
    // is the resampled cube times 3.
    cv::Mat resampled;
    cv::resize(cube->to_mat_const(), resampled, cv::Size(16, 12), 0, 0, cv::INTER_LINEAR_EXACT);
    cv::Mat expected;
    // Resampling has already rounded to 16 bits before the tripling. Scaling first and rounding
    // once could differ by a unit or more, and the check allows no difference.
    resampled.convertTo(expected, CV_16U, 3.0);
    EXPECT_EQ(max_difference(image_of(result.cube), expected), 0.0);
}

// Guards against scaling the caller's ratio in place. If the first call turned 10000 into 1, the
// second would use a weight of 0.0001 and its output would differ.
TEST(PanRatioImage, TwoCallsAtFullScaleGiveTheSameOutputAndLeaveTheRatioAlone)
{
    const auto cube = frozen_item<float>(8, 6, 3, pattern(4000));
    const auto pan = frozen_item<unsigned short>(16, 12, 1, pattern(60000));
    const auto ratio = ratio_image(16, 12, pattern(20000));
    const cv::Mat before = image_of(ratio.get());
    // Both calls go through the same object, so state left behind by the first would also show up
    // as a difference.
    const auto algorithm = make(Algorithm::HalvexPanRatio);
    const auto first = algorithm->sharp_and_select(wavelength_list(3), "all", cube.get(), pan.get(), ratio.get(), 1.0,
                                                   1, false, 0.0);
    const auto second = algorithm->sharp_and_select(wavelength_list(3), "all", cube.get(), pan.get(), ratio.get(), 1.0,
                                                    1, false, 0.0);
    EXPECT_EQ(max_difference(image_of(first.cube), image_of(second.cube)), 0.0);
    EXPECT_EQ(max_difference(image_of(ratio.get()), before), 0.0);
}

// Each element times multiplier times 0.0001 x ratio, per pixel, with OpenCV's saturation.
template <typename C>
cv::Mat times_ratio(const cv::Mat& cube, const cv::Mat& ratio, float multiplier)
{
    cv::Mat scaled;
    // The weights must be float: 5000 becomes 0.5 and 30000 becomes 3, and an integer image would
    // lose the half.
    ratio.convertTo(scaled, CV_32F, 0.0001);
    cv::Mat out(cube.size(), cube.type());
    const int channels = cube.channels();
    for (int y = 0; y < cube.rows; ++y) {
        for (int x = 0; x < cube.cols; ++x) {
            // Multiplier times weight comes first and the element second, since regrouping float
            // products can change the last digit and with it the rounding of an integer result.
            const float factor = multiplier * scaled.at<float>(y, x);
            for (int c = 0; c < channels; ++c) {
                // Rounds and clamps to the range of C. With 8-bit elements and a weight of 3, 80
                // gives 240, while 90 gives 270 and is stored as 255.
                out.ptr<C>(y)[x * channels + c] = cv::saturate_cast<C>(
                    static_cast<float>(cube.ptr<C>(y)[x * channels + c]) * factor);
            }
        }
    }
    return out;
}

// Cube, pan and ratio share one grid, so no resampling hides the effect of the weights. At a scale
// of exactly 0.001 they are not applied; at 0.0011 they apply in full, not in proportion to the
// scale.
TEST(PanRatioScale, RatioAppliesOnlyAboveOneThousandth)
{
    const auto cube = frozen_item<unsigned char>(8, 6, 3, pattern(200));
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(256));
    // 0 gives 0, 5000 halves, 30000 triples (and saturates above 85).
    const auto ratio = ratio_image(8, 6, [](int x, int, int) { return (x % 3) * 15000.0 - (x % 3 == 1 ? 10000 : 0); });
    const auto algorithm = make(Algorithm::HalvexPanRatio);
    const auto unweighted = algorithm->sharp_and_select(wavelength_list(3), "all", cube.get(), pan.get(), ratio.get(),
                                                        0.001, 1, false, 0.0);
    // The values equal the input, but the result must still own a new cube.
    ASSERT_NE(unweighted.cube_owner, nullptr) << "never the caller's cube";
    EXPECT_EQ(max_difference(image_of(unweighted.cube), cube->to_mat_const()), 0.0);
    const auto weighted = algorithm->sharp_and_select(wavelength_list(3), "all", cube.get(), pan.get(), ratio.get(),
                                                      0.0011, 1, false, 0.0);
    EXPECT_EQ(max_difference(image_of(weighted.cube),
                             times_ratio<unsigned char>(cube->to_mat_const(), ratio->to_mat_const(), 1.0F)),
              0.0);
}

// The ratio has the cube's 4 x 3 grid while the output has the pan's 8 x 6. Its values 5000, 7500
// and 10000 give weights of 0.5, 0.75 and 1, or factors of 1, 1.5 and 2 after the multiplier.
TEST(PanRatioResampling, RatioOnTheCoarserGridIsResampledLikeThePan)
{
    const auto cube = frozen_item<unsigned short>(4, 3, 2, pattern(4000));
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(256));
    const auto ratio = ratio_image(4, 3, [](int x, int y, int) { return 5000.0 + 2500.0 * ((x + y) % 3); });
    const auto result = make(Algorithm::HalvexPanRatio)
                            ->sharp_and_select(wavelength_list(2), "all", cube.get(), pan.get(), ratio.get(), 1.0, 2,
                                               false, 0.0);
    cv::Mat resampled;
    cv::resize(cube->to_mat_const(), resampled, cv::Size(8, 6), 0, 0, cv::INTER_NEAREST);
    cv::Mat ratio_on_grid;
    // Nearest-neighbour doubling repeats each ratio value over a 2 x 2 block, the same block its
    // cube pixel fills, so the weights stay aligned with the cube.
    cv::resize(ratio->to_mat_const(), ratio_on_grid, cv::Size(8, 6), 0, 0, cv::INTER_NEAREST);
    EXPECT_EQ(max_difference(image_of(result.cube), times_ratio<unsigned short>(resampled, ratio_on_grid, 2.0F)), 0.0);
}

}  // namespace
}  // namespace halvex::pansharpening::testing
