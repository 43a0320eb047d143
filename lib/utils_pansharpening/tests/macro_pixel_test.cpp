// Macro-pixel weights against the same weights computed here with OpenCV, and the scale below which they are off.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fixtures.hpp"

namespace halvex::pansharpening::testing {
namespace {

/// (3 x 3 Gaussian of the pan + 1) / (pan mean over each cube pixel, back on the pan's grid + 1).
cv::Mat expected_weights(const cv::Mat& pan, cv::Size cube_grid, int interpolation)
{
    // Working in float keeps the fractions of the block means; in 8 bits a mean of 10.5 would be
    // rounded before the division.
    cv::Mat fpan;
    pan.convertTo(fpan, CV_32F);
    cv::Mat means;
    // Area interpolation averages the pan pixels under each cube pixel. With a 16 x 12 pan and an
    // 8 x 6 grid, each mean covers a 2 x 2 block.
    cv::resize(fpan, means, cube_grid, 0, 0, cv::INTER_AREA);
    cv::Mat back;
    // The means return to the pan's grid with the same interpolation the test asks of the cube, so
    // numerator and denominator can be divided pixel by pixel.
    cv::resize(means, back, pan.size(), 0, 0, interpolation);
    cv::Mat blurred;
    // The border mode mirrors the image without repeating the edge pixel, so it decides the
    // weights along the rim. Another mode would change those and break the exact comparisons.
    cv::GaussianBlur(fpan, blurred, cv::Size(3, 3), 1.0, 1.0, cv::BORDER_REFLECT_101);
    cv::Mat weights(pan.size(), CV_32F);
    for (int y = 0; y < pan.rows; ++y) {
        for (int x = 0; x < pan.cols; ++x) {
            // Adding 1 on both sides keeps the divisor at 1 or more for a non-negative pan. A
            // black pan gives 1 / 1 = 1, and a constant 180 gives 181 / 181 = 1.
            weights.at<float>(y, x) = (blurred.at<float>(y, x) + 1.0F) / (back.at<float>(y, x) + 1.0F);
        }
    }
    return weights;
}

/// Each element of `resampled` times multiplier times its pixel's weight, as unsigned 16-bit.
cv::Mat weighted_u16(const cv::Mat& resampled, const cv::Mat& weights, float multiplier)
{
    cv::Mat out(resampled.size(), resampled.type());
    const int channels = resampled.channels();
    for (int y = 0; y < resampled.rows; ++y) {
        for (int x = 0; x < resampled.cols; ++x) {
            // Multiplier and weight are multiplied first, in single precision, and the element
            // comes afterwards. Float products depend on their grouping, and the callers compare
            // with a tolerance of zero, so keep this order.
            const float factor = multiplier * weights.at<float>(y, x);
            for (int c = 0; c < channels; ++c) {
                // Channels are interleaved, so channel c of pixel x lies at x * channels + c. The
                // cast rounds to the nearest integer and clamps to 0..65535 instead of wrapping.
                out.ptr<unsigned short>(y)[x * channels + c] = cv::saturate_cast<unsigned short>(
                    static_cast<float>(resampled.ptr<unsigned short>(y)[x * channels + c]) * factor);
            }
        }
    }
    return out;
}

// The pan has twice the cube's resolution, so each cube pixel spans 2 x 2 pan pixels and the
// weights carry the detail inside it. The expected output is built in the order resample, weight,
// multiply by 3.
TEST(MacroPixelWeights, FollowThePanDetailInsideEachCubePixel)
{
    const auto cube = frozen_item<unsigned short>(8, 6, 4, pattern(4000));
    const auto pan = frozen_item<unsigned char>(16, 12, 1, pattern(256));
    const auto result = make(Algorithm::HalvexMacroPixel, Interpolation::Linear)
                            ->sharp_and_select(wavelength_list(4), "all", cube.get(), pan.get(), nullptr, 1.0, 3, false,
                                               0.0);
    ASSERT_NE(result.cube, nullptr);
    cv::Mat resampled;
    cv::resize(cube->to_mat_const(), resampled, cv::Size(16, 12), 0, 0, cv::INTER_LINEAR_EXACT);
    // The size given here is the cube's grid, not the output's: it sets the blocks over which the
    // pan is averaged.
    const cv::Mat weights = expected_weights(pan->to_mat_const(), cv::Size(8, 6), cv::INTER_LINEAR_EXACT);
    EXPECT_EQ(max_difference(image_of(result.cube), weighted_u16(resampled, weights, 3.0F)), 0.0);
    // The weights really vary; a constant 1 would not test them.
    double low = 0;
    // The extremes are taken over the single-channel weight image. They must lie on both sides of
    // 1, so that some pixels are darkened and others brightened by more than a fifth.
    double high = 0;
    cv::minMaxLoc(weights, &low, &high);
    EXPECT_LT(low, 0.8);
    EXPECT_GT(high, 1.2);
}

// With a pan of zeros each weight is (0 + 1) / (0 + 1) = 1, so what remains is the cubic
// resampling and the multiplier of 2.
TEST(MacroPixelWeights, AllZeroPanGivesExactlyTheResampledCube)
{
    const auto cube = frozen_item<unsigned short>(8, 6, 4, pattern(4000));
    const auto pan = frozen_item<unsigned short>(16, 12, 1, constant(0));
    const auto result = make(Algorithm::HalvexMacroPixel, Interpolation::Cubic)
                            ->sharp_and_select(wavelength_list(4), "all", cube.get(), pan.get(), nullptr, 1.0, 2, false,
                                               0.0);
    cv::Mat resampled;
    cv::resize(cube->to_mat_const(), resampled, cv::Size(16, 12), 0, 0, cv::INTER_CUBIC);
    cv::Mat expected;
    // Doubling starts from the resampled image already stored in 16 bits, so rounding and clamping
    // happen once after the resize and again here.
    resampled.convertTo(expected, CV_16U, 2.0);
    EXPECT_EQ(max_difference(image_of(result.cube), expected), 0.0);
}

TEST(MacroPixelWeights, ConstantPanGivesWeightsOfOne)
{
    const auto cube = frozen_item<float>(8, 6, 4, pattern(4000));
    const auto pan = frozen_item<unsigned char>(24, 18, 1, constant(180));
    const auto result = make(Algorithm::HalvexMacroPixel, Interpolation::Linear)
                            ->sharp_and_select(wavelength_list(4), "all", cube.get(), pan.get(), nullptr, 1.0, 1, false,
                                               0.0);
    cv::Mat expected;
    cv::resize(cube->to_mat_const(), expected, cv::Size(24, 18), 0, 0, cv::INTER_LINEAR);
    // The blurred constant may differ from 180 in its last float digits, and a float cube does not
    // round that away as an integer one would. The tolerance is 4000 * 1e-6 = 0.004.
    EXPECT_LE(max_difference(image_of(result.cube), expected), 4000 * 1e-6);
}

TEST(MacroPixelScale, WeightsApplyOnlyAboveOneThousandth)
{
    // The pan lies on the cube's grid: above the floor each weight is (blurred pan + 1) / (pan + 1).
    const auto cube = frozen_item<unsigned short>(8, 6, 3, pattern(4000));
    const auto pan = frozen_item<unsigned char>(8, 6, 1, pattern(256));
    const auto algorithm = make(Algorithm::HalvexMacroPixel);
    // One algorithm object serves both calls, and between them the scale alone changes, from 0.001
    // to 0.0011.
    const auto unweighted = algorithm->sharp_and_select(wavelength_list(3), "all", cube.get(), pan.get(), nullptr,
                                                        0.001, 1, false, 0.0);
    // The output equals the input here, yet it must be a new cube with an owner, unlike the
    // pass-through of the Noop algorithm.
    ASSERT_NE(unweighted.cube_owner, nullptr) << "never the caller's cube";
    EXPECT_EQ(max_difference(image_of(unweighted.cube), cube->to_mat_const()), 0.0);

    const auto weighted = algorithm->sharp_and_select(wavelength_list(3), "all", cube.get(), pan.get(), nullptr, 0.0011,
                                                      1, false, 0.0);
    // Pan and cube share the 8 x 6 grid, so both resizes inside the helper leave the size alone
    // and the means are the pan itself. The choice of interpolation therefore has no effect.
    const cv::Mat weights = expected_weights(pan->to_mat_const(), cv::Size(8, 6), cv::INTER_NEAREST);
    EXPECT_EQ(max_difference(image_of(weighted.cube), weighted_u16(cube->to_mat_const(), weights, 1.0F)), 0.0);
}

// The zero pan gives a weight of 1, so each element becomes 200 * 2 = 400, which has to be stored
// as 255. A wrapping conversion would give 400 - 256 = 144.
TEST(MacroPixelSaturation, EightBitProductsAboveTheRangeStore255)
{
    const auto cube = frozen_item<unsigned char>(4, 3, 2, constant(200));
    const auto pan = frozen_item<unsigned char>(4, 3, 1, constant(0));
    const auto result = make(Algorithm::HalvexMacroPixel)
                            ->sharp_and_select(wavelength_list(2), "all", cube.get(), pan.get(), nullptr, 1.0, 2, false,
                                               0.0);
    const cv::Mat out = image_of(result.cube);
    // countNonZero takes a single-channel image, so the two channels are first laid out as one.
    // The comparison marks each element that is not 255, and a count of 0 means none was marked.
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 255), 0);
}

}  // namespace
}  // namespace halvex::pansharpening::testing
