// Conversions between images, items and measurements, and the auto-exposure metrics.
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <halvex/data/measurement_conversions.hpp>

#include "measurement_test_support.hpp"
#include "test_support.hpp"

namespace halvex::data::testing {
namespace {

struct MatCase {
    const char* name;
    int type;
    // False means that the conversion must throw instead of returning an item.
    bool accepted;
};

class GenericDataFromMat : public ::testing::TestWithParam<MatCase> {};

TEST_P(GenericDataFromMat, CopiesSupportedTypesOnly)
{
    // The matrix starts with undefined content, so it is filled before use. The upper bound of 200
    // fits even the 8-bit types, so no value saturates.
    cv::Mat matrix(3, 4, GetParam().type);
    cv::randu(matrix, 0, 200);
    if (!GetParam().accepted) {
        EXPECT_THROW_MESSAGE(genericdata_from_mat(matrix, false), common::exception_cast_error,
                             "Unsuppoted bit depth.");
        return;
    }
    const auto item = genericdata_from_mat(matrix, false);
    EXPECT_EQ(item->getRows(), 3u);
    EXPECT_EQ(item->getColumns(), 4u);
    EXPECT_EQ(item->getChannels(), static_cast<std::uint64_t>(matrix.channels()));
    EXPECT_EQ(item->getMemoryLayout(), RowColumnChannel);
    // Different addresses show that the pixels were copied: the item stays valid when the matrix
    // is freed or changed.
    EXPECT_NE(item->get_const_anonymous(), matrix.data) << "the item must own a copy";
    // NORM_INF is the largest absolute difference of any element, so 0 means that all elements are
    // equal.
    EXPECT_EQ(cv::norm(item->to_mat_const(), matrix, cv::NORM_INF), 0.0);
}

// Support depends on depth and channel count together: 8-bit and 16-bit unsigned data pass with
// one or three channels, but 32-bit float passes with one and is refused with three.
INSTANTIATE_TEST_SUITE_P(Types, GenericDataFromMat,
                         ::testing::Values(MatCase{"u8c1", CV_8UC1, true}, MatCase{"u8c3", CV_8UC3, true},
                                           MatCase{"u16c1", CV_16UC1, true}, MatCase{"u16c3", CV_16UC3, true},
                                           MatCase{"f32c1", CV_32FC1, true}, MatCase{"u8c2", CV_8UC2, false},
                                           MatCase{"f32c3", CV_32FC3, false}, MatCase{"s32c1", CV_32SC1, false},
                                           MatCase{"f64c1", CV_64FC1, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(GenericDataFromMatEdge, EmptyAndStridedMatrices)
{
    // A matrix without data has its own message, distinct from the one for an unsupported type.
    EXPECT_THROW_MESSAGE(genericdata_from_mat(cv::Mat(), false), common::exception_cast_error,
                         "Data to be casted is empty.");
    cv::Mat big(4, 6, CV_16UC1);
    cv::randu(big, 0, 60000);
    // The view has 3 columns and 2 rows. Its rows are 6 bytes long but start 12 bytes apart, so
    // copying 12 bytes in one piece would take pixels from outside it; the conversion has to go
    // row by row.
    const cv::Mat roi = big(cv::Rect(1, 1, 3, 2));  // not continuous
    const auto item = genericdata_from_mat(roi, true);
    EXPECT_EQ(cv::norm(item->to_mat_const(), roi, cv::NORM_INF), 0.0);
}

TEST(PointItems, HoldXThenYOfEachPoint)
{
    // Two points give four floats in one flat buffer, so length() counts coordinates and not
    // points.
    const auto list = genericdata_from_point_list({{1.5f, 2.5f}, {3.0f, -4.0f}});
    const auto* values = static_cast<const float*>(list->get_const_anonymous());
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{1.5f, 2.5f, 3.0f, -4.0f}));
    EXPECT_EQ(list->length(), 4u);
    const auto point = genericdata_from_point({7.0f, 8.0f});
    const auto* p = static_cast<const float*>(point->get_const_anonymous());
    EXPECT_EQ(point->length(), 2u);
    EXPECT_EQ(p[0], 7.0f);
    EXPECT_EQ(p[1], 8.0f);
    const auto scalar = genericdata_from_scalar(0.25f);
    EXPECT_EQ(scalar->length(), 1u);
    EXPECT_EQ(*static_cast<const float*>(scalar->get_const_anonymous()), 0.25f);
}

TEST(MeasurementLookup, GivesTheFirstBufferOrNothing)
{
    const std::shared_ptr<const Measurement> m = full_measurement("", "m");
    // A null measurement, an unknown name and an item that is no plain buffer all give a null
    // pointer, not an exception, so callers must test the result.
    EXPECT_EQ(genericdata_from_measurement(nullptr, "u8"), nullptr);
    EXPECT_EQ(genericdata_from_measurement(m, "absent"), nullptr);
    EXPECT_EQ(genericdata_from_measurement(m, "raw_info"), nullptr);
    ASSERT_NE(genericdata_from_measurement(m, "u16"), nullptr);
    const auto image = mat_from_measurement(m, "u16");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->rows, 3);
    EXPECT_EQ(image->cols, 4);
    EXPECT_EQ(image->channels(), 3);
    // The cube is not offered as a plain image: its name gives an empty optional, just as a null
    // measurement does.
    EXPECT_FALSE(mat_from_measurement(m, literals::cube_name).has_value());
    EXPECT_FALSE(mat_from_measurement(nullptr, "u16").has_value());
}

// A 4 x 4 frame whose pixel (x, y) holds 4y + x: with step 2 the samples of the whole frame are the indices
// 2, 4, ..., 14, whose values are those indices.
cv::Mat index_frame(int type)
{
    cv::Mat frame(4, 4, type);
    for (int i = 0; i < 16; ++i) {
        // cv::Mat::at does not convert, so its type must match the element type of the frame.
        // Index 6 goes to row 6 / 4 = 1 and column 6 % 4 = 2.
        if (type == CV_8UC1) {
            frame.at<std::uint8_t>(i / 4, i % 4) = static_cast<std::uint8_t>(i);
        } else {
            frame.at<std::uint16_t>(i / 4, i % 4) = static_cast<std::uint16_t>(i);
        }
    }
    return frame;
}

TEST(ExposureMetrics, SamplesEveryStepFromTheMiddleOfTheFirstStep)
{
    // The arguments after the frame are the threshold, the sampling step, the regions and whether
    // the regions are to be halved for binning. Index 0 is not sampled, so seven samples remain,
    // with the sum 56.
    const auto result = getMetrics(index_frame(CV_16UC1), 9.0, 2, {cv::Rect(0, 0, 4, 4)}, false);
    EXPECT_DOUBLE_EQ(result.mean, 8.0);  // (2 + 4 + ... + 14) / 7
    EXPECT_EQ(result.above, 3u);         // 10, 12, 14
    EXPECT_DOUBLE_EQ(result.above_fraction, 3.0 / 7.0);
}

TEST(ExposureMetrics, BrightestRegionGivesTheMeanAndEightBitCountsSixteenfold)
{
    // Regions: the top row (samples 2, 3 -> index 2 and 3 with step 1, start 1: 1, 2, 3) and the bottom row
    // (13, 14, 15). With 8-bit data every sample counts times 16.
    const auto result = getMetrics(index_frame(CV_8UC1), 200.0, 1, {cv::Rect(0, 0, 4, 1), cv::Rect(0, 3, 4, 1)}, false);
    // The top row has the mean 2 and the bottom row 14, so the bottom row is taken; scaled by 16
    // this is 224.
    EXPECT_DOUBLE_EQ(result.mean, 14.0 * 16);
    EXPECT_EQ(result.above, 3u);  // 13, 14, 15 times 16 exceed 200
    // Unlike the mean, the count covers both regions: 3 of the 6 samples exceed the threshold. The
    // top row reaches at most 3 * 16 = 48.
    EXPECT_DOUBLE_EQ(result.above_fraction, 0.5);
}

TEST(ExposureMetrics, BinningHalvesRegionsAndRegionsAreClipped)
{
    // The 8 x 8 region binned is the 4 x 4 frame; a region reaching past the frame reads only inside it.
    const auto binned = getMetrics(index_frame(CV_16UC1), 9.0, 2, {cv::Rect(0, 0, 8, 8)}, true);
    EXPECT_DOUBLE_EQ(binned.mean, 8.0);
    // Clipped to the frame, the region is the same 4 x 4 area as before, so the mean has to be 8
    // again.
    const auto clipped = getMetrics(index_frame(CV_16UC1), 9.0, 2, {cv::Rect(0, 0, 100, 100)}, false);
    EXPECT_DOUBLE_EQ(clipped.mean, 8.0);
}

TEST(ExposureMetrics, RejectsOtherFrames)
{
    cv::Mat big(8, 8, CV_16UC1, cv::Scalar(1));
    // The view's rows hold 4 pixels but lie 8 apart. Sampling walks one running index over the
    // pixels, which needs rows without gaps.
    EXPECT_THROW_MESSAGE(getMetrics(big(cv::Rect(0, 0, 4, 4)), 1.0, 1, {cv::Rect(0, 0, 2, 2)}, false),
                         common::exception_corrupted_data,
                         "Cannot calculate auto-exposure metric, data not continuous.");
    EXPECT_THROW_MESSAGE(getMetrics(cv::Mat(4, 4, CV_32FC1), 1.0, 1, {}, false), common::exception_implementation_error,
                         "Unknown cv::Mat type in getMetrics");
    // A step of 0 would never advance the sampling index, so it is refused even when the list of
    // regions is empty.
    EXPECT_THROW(getMetrics(index_frame(CV_16UC1), 1.0, 0, {}, false), common::exception_invalid_argument);
}

}  // namespace
}  // namespace halvex::data::testing
