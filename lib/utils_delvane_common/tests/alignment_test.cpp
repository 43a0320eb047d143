// The alignment helpers: edges with thresholds from the image mean, and the correlation peak as a shift.
#include <tuple>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/computation/alignment.hpp>

#include "canny_thresholds.hpp"

namespace alignment_test {
namespace {
namespace hc = halvex::computation;

// A textured 8-bit image: bright blocks on a mid-grey ground, so edges exist at every threshold used here.
cv::Mat textured(int rows = 48, int cols = 64)
{
    // Twelve blocks of 7 x 6 pixels result at the default size: x is 4, 18, 32 or 46 and y is 4,
    // 16 or 28. The loop bounds keep a block inside the image, since x <= cols - 9 puts its right
    // edge at cols - 2 at most.
    cv::Mat image(rows, cols, CV_8U, cv::Scalar(100));
    for (int y = 4; y < rows - 8; y += 12) {
        for (int x = 4; x < cols - 8; x += 14) {
            // Block values run from 60 to 249, so they fit a byte. The block at (4, 4) gets 60 +
            // 32 = 92, close to the ground of 100, while others stand out far more.
            image(cv::Rect(x, y, 7, 6)).setTo(60 + (x * 3 + y * 5) % 190);
        }
    }
    return image;
}

// The rows follow mean * (1 - sigma) and mean * (1 + sigma): 100 with 0.33 gives 67 and 133, 100
// with 1.5 gives -50, raised to 0, and 250.
struct ThresholdCase {
    double mean, sigma, lower, upper;
};
class CannyThresholds : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(CannyThresholds, AreTheIntegerPartsClampedToTheByteRange)
{
    const auto c = GetParam();
    const auto [lower, upper] = hc::detail::canny_thresholds(c.mean, c.sigma);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
}

INSTANTIATE_TEST_SUITE_P(Table, CannyThresholds,
                         ::testing::Values(ThresholdCase{200.0, 0.33, 134.0, 255.0},  // 266 clamped
                                           ThresholdCase{100.0, 0.33, 67.0, 133.0},
                                           ThresholdCase{100.0, 0.1, 90.0, 110.0},
                                           ThresholdCase{100.0, 1.5, 0.0, 250.0},  // negative lower gives 0
                                           ThresholdCase{0.0, 0.33, 0.0, 0.0}));

TEST(AutoCanny, RunsCannyWithTheMeanThresholdsAndReturnsFloatEdges)
{
    const cv::Mat image = textured();
    // The expected edges take their thresholds from the same helper, so this test checks how Canny
    // is called; the threshold values themselves are checked by the table above.
    const auto [lower, upper] = hc::detail::canny_thresholds(cv::mean(image)[0], 0.33);
    cv::Mat expected;
    cv::Canny(image, expected, lower, upper, 3, false);

    const cv::Mat edges = hc::auto_canny(image, 0.33);
    // Type and size are asserted first because cv::norm throws on matrices that differ in either.
    ASSERT_EQ(edges.type(), CV_32FC1);
    ASSERT_EQ(edges.size(), image.size());
    cv::Mat expected_float;
    expected.convertTo(expected_float, CV_32F);
    EXPECT_EQ(cv::norm(edges, expected_float, cv::NORM_INF), 0.0);
    // Guards against two empty edge images, which would compare as equal.
    EXPECT_GT(cv::countNonZero(edges), 0);
    EXPECT_EQ(cv::countNonZero((edges != 0) & (edges != 255)), 0);
}

TEST(AutoCanny, SixteenBitImageOnTheTwelveBitScaleGivesTheEdgesOfItsEightBitImage)
{
    const cv::Mat bytes = textured();
    cv::Mat words;
    // The largest block value, 249, becomes 3984 and stays below 4096; as the factor is a whole
    // number, dividing by 16 restores the bytes exactly.
    bytes.convertTo(words, CV_16U, 16.0);
    EXPECT_EQ(cv::norm(hc::auto_canny(words, 0.33), hc::auto_canny(bytes, 0.33), cv::NORM_INF), 0.0);
}

TEST(AutoCanny, RefusesOtherImageTypes)
{
    // One type differs in depth, one in channel count and one in signedness, so a check on bit
    // width alone would not pass.
    for (const int type : {CV_32FC1, CV_8UC3, CV_16SC1}) {
        const cv::Mat image(8, 8, type, cv::Scalar::all(1));
        try {
            hc::auto_canny(image, 0.33);
            ADD_FAILURE() << "type " << type << " accepted";
        } catch (const halvex::common::exception_enum_not_handled& e) {
            EXPECT_STREQ(e.what(), "enum not handled exception");
        }
    }
}

TEST(CrossCorrelation, IsTheUnflippedFilterWithReflectedBorder)
{
    cv::Mat image(6, 7, CV_32F);
    cv::randu(image, 0.0f, 10.0f);
    // A true convolution flips the template and would pick the left neighbour instead, which is
    // how this asymmetric template tells the two apart.
    const cv::Mat templ = (cv::Mat_<float>(3, 3) << 0, 0, 0, 0, 0, 1, 0, 0, 0);  // picks the right neighbour
    const cv::Mat result = hc::cross_correlation(image, templ);
    ASSERT_EQ(result.type(), CV_32F);
    ASSERT_EQ(result.size(), image.size());
    for (int y = 0; y < image.rows; ++y) {
        // The last column is left out, as its right neighbour lies outside the image and comes
        // from the border rule.
        for (int x = 0; x < image.cols - 1; ++x) {
            EXPECT_EQ(result.at<float>(y, x), image.at<float>(y, x + 1)) << x << "," << y;
        }
        // reflect 101: the column past the last is the one before it
        EXPECT_EQ(result.at<float>(y, image.cols - 1), image.at<float>(y, image.cols - 2));
    }
}

// size, column of the maximum, expected shift.x (x - cols / 2 truncated toward zero)
class CorrelationShift : public ::testing::TestWithParam<std::tuple<int, int, float>> {};

TEST_P(CorrelationShift, TruncatesThePeakDistanceFromTheCentre)
{
    const auto [size, column, shift] = GetParam();
    cv::Mat correlation(size, size, CV_32F, cv::Scalar(1.0f));
    // The peak sits in the last row so that y is checked too, while the column varies with the row
    // of the table.
    correlation.at<float>(size - 1, column) = 7.5f;
    const auto [found, value] = hc::cross_correlation_shift(correlation);
    EXPECT_EQ(found.x, shift);
    EXPECT_EQ(found.y, 1.0f);  // last row: 4 - 2.5 and 3 - 2 both truncate to 1
    EXPECT_EQ(value, 7.5);
}

// With size 5 the centre is 2.5: column 0 gives -2.5 and so -2, where rounding down would give -3;
// column 4 gives 1.5 and so 1.
INSTANTIATE_TEST_SUITE_P(Table, CorrelationShift,
                         ::testing::Values(std::tuple{5, 0, -2.0f}, std::tuple{5, 4, 1.0f}, std::tuple{4, 0, -2.0f},
                                           std::tuple{4, 3, 1.0f}));

TEST(CorrelationShift, TakesTheFirstMaximumInRowOrder)
{
    // Two equal peaks: a scan by rows meets (row 1, column 4) first, a scan by columns (row 3,
    // column 0). The first gives 4 - 2.5 = 1.5 and 1 - 2.5 = -1.5, truncated to (1, -1).
    cv::Mat correlation(5, 5, CV_32F, cv::Scalar(0.0f));
    correlation.at<float>(3, 0) = 2.0f;
    correlation.at<float>(1, 4) = 2.0f;
    const auto [found, value] = hc::cross_correlation_shift(correlation);
    EXPECT_EQ(found, cv::Point2f(1.0f, -1.0f));
    EXPECT_EQ(value, 2.0);
}
}  // namespace
}  // namespace alignment_test
