// The homography model warps a channel onto the common plane, shifts it by the distance offset and zooms it about
// the centre of the target region.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/delvane_common/homography.hpp>

#include "record_support.hpp"

namespace {
namespace dc = halvex::delvane_common;

// Builds a record with a single channel, so only channel 0 can be projected. The transform
// defaults to the identity, which leaves the target region, offset and zoom as the only effects.
dc::homography::data record(cv::Rect target, cv::Mat transform = cv::Mat::eye(3, 3, CV_64F))
{
    dc::homography::data h;
    h.target_roi = target;
    h.homographies = {transform};
    h.square_size = 4.0;
    return h;
}

// A channel image that is 0 but for a bright column.
dc::distortion_corrected_channel column_at(int column, cv::Size size = {100, 100})
{
    cv::Mat image = cv::Mat::zeros(size, CV_32F);
    image.col(column).setTo(1000.0f);
    return {image, 0};
}

// Finds the bright column by looking at the middle row of a CV_32F image and returns -1 if there
// is none. Only the exact value 1000 counts, so a column blurred by interpolation is not found and
// the test fails.
int bright_column(const cv::Mat& image)
{
    int found = -1;
    for (int x = 0; x < image.cols; ++x) {
        if (image.at<float>(image.rows / 2, x) == 1000.0f) {
            EXPECT_EQ(found, -1) << "a second bright column at " << x;
            found = x;
        }
    }
    return found;
}

TEST(Homography, IdentityCutsTheTargetRegionOutAndFillsWhatLiesOutsideWithZero)
{
    cv::Mat image(40, 60, CV_16U);
    // The values start at 1, so a zero in the projected image can only be fill and never image
    // content.
    cv::randu(image, 1, 4095);
    const dc::homography inside(record({5, 7, 30, 20}));
    const auto projected = inside.project({image, 0}, {0.0, 0.0}, 1.0);
    EXPECT_EQ(projected.image.type(), CV_16U);
    EXPECT_EQ(cv::norm(projected.image, image(cv::Rect(5, 7, 30, 20)), cv::NORM_INF), 0.0);

    const dc::homography overhanging(record({40, 30, 30, 20}));  // 10 columns and 10 rows beyond the image
    const auto cut = overhanging.project({image, 0}, {0.0, 0.0}, 1.0).image;
    // The region starts at (40, 30) in an image 60 wide and 40 high, so 20 columns and 10 rows
    // overlap and keep their pixels. The right and lower strips checked next must be zero.
    EXPECT_EQ(cv::norm(cut(cv::Rect(0, 0, 20, 10)), image(cv::Rect(40, 30, 20, 10)), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(cut(cv::Rect(20, 0, 10, 20))), 0);
    EXPECT_EQ(cv::countNonZero(cut(cv::Rect(0, 10, 30, 10))), 0);
}

TEST(Homography, OffsetShiftsAndZoomScalesAboutTheTargetCentre)
{
    const dc::homography h(record({0, 0, 100, 100}));
    // The offset is added to the position: 30 + 10 = 40.
    EXPECT_EQ(bright_column(h.project(column_at(30), {10.0, 0.0}, 1.0).image), 40);
    // The zoom works about the centre at 50, so column 60 moves to 50 + 2 * (60 - 50) = 70.
    EXPECT_EQ(bright_column(h.project(column_at(60), {0.0, 0.0}, 2.0).image), 70);
    cv::Mat centre = cv::Mat::zeros(100, 100, CV_32F);
    centre.at<float>(50, 50) = 1000.0f;
    const auto zoomed = h.project({centre, 0}, {0.0, 0.0}, 2.0).image;
    // The centre is the fixed point of the zoom, so the spot keeps both its place and its full
    // value.
    EXPECT_EQ(zoomed.at<float>(50, 50), 1000.0f);

    // A region wider than high: each axis zooms about its own half, (60, 25) to (70, 30) about (50, 20).
    const dc::homography wide(record({0, 0, 100, 40}));
    cv::Mat spot = cv::Mat::zeros(100, 100, CV_32F);
    // at() takes the row first, so this is the point x = 60, y = 25.
    spot.at<float>(25, 60) = 1000.0f;
    const auto wide_zoomed = wide.project({spot, 0}, {0.0, 0.0}, 2.0).image;
    ASSERT_EQ(wide_zoomed.size(), cv::Size(100, 40));
    EXPECT_EQ(wide_zoomed.at<float>(30, 70), 1000.0f);
}

TEST(Homography, TransformComesBeforeTheOffset)
{
    // A pure translation by 5 columns to the right, in the source-to-plane direction.
    const cv::Mat shift_right = (cv::Mat_<double>(3, 3) << 1, 0, 5, 0, 1, 0, 0, 0, 1);
    const dc::homography h(record({10, 0, 80, 100}, shift_right));
    // Column 30 moves to 35 on the plane, 25 in the target region, then 3 further by the offset.
    EXPECT_EQ(bright_column(h.project(column_at(30), {3.0, 0.0}, 1.0).image), 28);
}

TEST(Homography, AnswersSizesDistancesAndSquareSize)
{
    auto data = record({1, 2, 30, 40});
    // A second homography makes two channels, which is the third number of the projected size
    // after width and height. It also makes index 2 the first invalid channel.
    data.homographies.push_back(cv::Mat::eye(3, 3, CV_64F));
    data.calib_distance = 1.0;
    data.displacement_offsetY = 8.0;
    const dc::homography h(data);
    EXPECT_EQ(h.get_projected_size(), std::make_tuple(std::uint64_t{30}, std::uint64_t{40}, std::uint64_t{2}));
    EXPECT_EQ(h.getDistanceParams().calib_distance, 1.0);
    EXPECT_EQ(h.getDistanceParams().displacement_offsetY, 8.0);
    EXPECT_EQ(h.get_squreSize(), 4.0);
    // The channel index is checked against the number of homographies, so one past the last is
    // refused as a caller's error.
    EXPECT_THROW(h.project({cv::Mat::zeros(4, 4, CV_32F), 2}, {0.0, 0.0}, 1.0),
                 halvex::common::exception_invalid_argument);
}

TEST(Homography, TargetRegionOfOtherThanFourNumbersReadsAsZero)
{
    const dc::test::ChunkDocument document({dc::test::chunk([](cv::FileStorage& s) {
        // Five numbers are neither an error nor cut down to the first four: the whole region falls
        // back to an empty rectangle.
        s << "version"
          << "0.5.0"
          << "target_roi" << std::vector<int>{1, 2, 3, 4, 5};
    })});
    EXPECT_EQ(dc::homography::data(document.node()).target_roi, cv::Rect());
}
}  // namespace
