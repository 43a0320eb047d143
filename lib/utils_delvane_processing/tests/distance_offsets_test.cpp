// Distance offsets: the worker ranges, the distance estimates, the model offsets of a distance, the info layer, and
// the measurement of a target whose channels are displaced as an object at a known distance displaces them.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/test/recording_sink.hpp>

#include "calibration_support.hpp"
#include "distance_offsets.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace synth = halvex::tools::synth;
using ranges_t = std::vector<std::pair<std::size_t, std::size_t>>;

// One row of the table: channels shared out over a number of threads, the first and last channel
// expected for each range, both inclusive, and the expected step between progress reports.
struct RangeCase {
    std::size_t channels;
    unsigned threads;
    ranges_t ranges;
    std::size_t step;
};
class DistanceRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(DistanceRanges, AreInclusiveChunksOfTheCeiling)
{
    const auto c = GetParam();
    EXPECT_EQ(dp::detail::distance_ranges(c.channels, c.threads), c.ranges);
    EXPECT_EQ(dp::detail::progress_step(c.threads), c.step);
}

// The ranges fit an end of begin plus the ceiling of channels / threads, cut at the last channel.
// For 12 channels on 4 threads that is 0 + 3, and since the end is inclusive a range holds four
// channels and three ranges are enough. The steps fit 8 / threads, with 0 threads counted as one.
INSTANTIATE_TEST_SUITE_P(Table, DistanceRanges,
                         ::testing::Values(RangeCase{12, 4, {{0, 3}, {4, 7}, {8, 11}}, 2},
                                           RangeCase{5, 8, {{0, 1}, {2, 3}, {4, 4}}, 1},
                                           RangeCase{4, 0, {{0, 3}}, 8},  // no thread count reported: one
                                           RangeCase{1, 4, {{0, 0}}, 2}));

TEST(DistanceProgress, ReportsThePartOfTheRangeAndAOneChannelRangeAsDone)
{
    // 12 channels on 4 threads: the first range 0-3 reports channels 0 and 2.
    EXPECT_DOUBLE_EQ(dp::detail::progress_percent(0, 0, 3), 0.0);
    // Channel 2 lies two of the three steps from 0 to 3, hence 66.67 percent.
    EXPECT_NEAR(dp::detail::progress_percent(2, 0, 3), 66.67, 0.01);
    // First and last channel are equal, so the span is zero and can't be divided by; the result is
    // fixed at 100.
    EXPECT_DOUBLE_EQ(dp::detail::progress_percent(0, 0, 0), 100.0);
}

TEST(DistanceEstimates, TrimmedMeanAndItsEmptyRange)
{
    // Sorted, the values are 10, 20, 30, 40. The fractions 0.25 and 0.75 of four values keep 20
    // and 30, whose mean is 25.
    EXPECT_EQ(dp::detail::trimmed_mean({40.0, 10.0, 30.0, 20.0}, 0.25, 0.75), 25.0);  // 2nd and 3rd smallest
    halvex::test::scoped_recording_sink sink;
    // With one value the same fractions keep nothing, so the result is empty rather than a
    // division by zero, and one warning names the bounds.
    EXPECT_EQ(dp::detail::trimmed_mean({500.0}, 0.25, 0.75), std::nullopt);
    const auto warnings = halvex::test::texts_at(sink, halvex::common::level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Calculate Distance - range is empty (0.250000 - 0.750000).");
    // Offset 0 is the calibration distance; an offset past -chn_distance per grid step would be behind the camera.
    EXPECT_DOUBLE_EQ(dp::detail::distance_estimate(1000.0, 0.3, 0.0f, 2), 1000.0);
    // Over two grid steps the offset is -0.4 per step, and 0.3 - 0.4 is negative. No distance in
    // front of the camera fits, so the estimate becomes the far limit of 100000.
    EXPECT_DOUBLE_EQ(dp::detail::distance_estimate(1000.0, 0.3, -0.8f, 2), 100000.0);
}

TEST(DistanceModel, OffsetsVanishAtTheCalibrationDistanceOfTheirAxis)
{
    dc::distance_params params;
    params.calib_distance = 1000.0;
    params.chn_distance = 0.3;
    params.calib_distanceY = 800.0;
    params.chn_distanceY = 0.25;
    // A grid of three columns and two rows. The reference passed below is index 4, at u = 1 and v
    // = 1, and the differences are taken as reference minus channel.
    const std::vector<int> u{0, 1, 2, 0, 1, 2};
    const std::vector<int> v{0, 0, 0, 1, 1, 1};
    // Each axis has its own calibration distance: at 1000 the x offsets vanish while y keeps a
    // remainder, and at 800 it is the other way round.
    const auto at_x = dp::detail::offsets_from_distance(params, u, v, 4, 1000.0);
    const auto at_y = dp::detail::offsets_from_distance(params, u, v, 4, 800.0);
    for (std::size_t i = 0; i < u.size(); ++i) {
        EXPECT_EQ(at_x[i].x, 0.0f) << i;
        EXPECT_EQ(at_y[i].y, 0.0f) << i;
    }
    // 800 * 0.25 / 1000 is 0.2, less 0.25 gives -0.05. The x case below gives -0.375 + 0.3 =
    // -0.075.
    EXPECT_FLOAT_EQ(at_x[0].y, static_cast<float>(800.0 * 0.25 / 1000.0 - 0.25));  // dv = 1
    EXPECT_FLOAT_EQ(at_y[2].x, static_cast<float>(1000.0 * -0.3 / 800.0 + 0.3));   // du = -1
    // The reference has no grid difference to itself, so its offset is zero at whatever distance
    // is asked for.
    EXPECT_EQ(at_x[4], cv::Point2f(0.0f, 0.0f));
}

TEST(DistanceModel, GeneratedOffsetsCarryTheDistanceAndTheirInfoLayer)
{
    const dp::test::SynthFacade camera;
    const auto at_calibration = camera.facade->generateOffsets(1000.0, 0, 1.0);
    for (const auto& p : *at_calibration.get_cube_offsets())
        EXPECT_EQ(p, cv::Point2f(0.0f, 0.0f));
    const auto near = camera.facade->generateOffsets(500.0, 0, 1.0);
    EXPECT_EQ(near.get_distance(), 500.0);
    EXPECT_FALSE(near.is_factory());
    // u of channel 1 is one more than the reference's: x = 1000 * -0.3 / 500 + 0.3.
    EXPECT_FLOAT_EQ(near.get_cube_offsets()->at(1).x, -0.3f);
    ASSERT_TRUE(near.get_info());
    // cv::Size is width first: 16 columns and 12 rows.
    EXPECT_EQ(near.get_info()->size(), cv::Size(16, 12));
    EXPECT_EQ(near.get_info()->type(), CV_16UC1);
}

TEST(DistanceModel, GenerationRefusesAPanSensor)
{
    auto parameters = synth::rectangular_delvane_parameters();
    parameters.pan_sensor = true;
    // Built outside the try block, so an exception from the construction isn't taken for the
    // refusal under test.
    const dp::test::SynthFacade camera(parameters);
    try {
        camera.facade->generateOffsets(1500.0, 0, 1.0);
        ADD_FAILURE() << "no exception";
    } catch (const halvex::common::exception_invalid_argument& e) {
        // The message is compared through its id, which is why the test catches the exception
        // itself instead of using EXPECT_THROW.
        EXPECT_EQ(halvex::get_msgid(e.message()), "Offsets generation for pan-sensor not supported.");
    }
}

TEST(DistanceInfo, NonFiniteOffsetsMarkTheWholeCube)
{
    const dp::test::SynthFacade camera;
    const dc::lensCalib lens(camera.records.lens);
    const dc::homography projection(camera.records.homography);
    // A copy, so the NaN written next stays out of the camera's own records, which
    // camera.factory() is used with at the end.
    auto points = *camera.records.channel_offsets;
    points[2].y = std::numeric_limits<float>::quiet_NaN();
    halvex::test::scoped_recording_sink sink;
    const cv::Mat layer = dp::detail::offsets_info(dc::offsets(points, std::nullopt, 1.0, false, std::nullopt, -1.0),
                                                   lens, projection, 16, 12);
    // Counts the pixels that differ from 64. One NaN in one coordinate of one channel is enough to
    // mark all 16 x 12 of them.
    EXPECT_EQ(cv::countNonZero(layer != 64), 0);
    const auto warnings = halvex::test::texts_at(sink, halvex::common::level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Offsets contain non-numeric values.");
    // Whole-pixel shifts within the margin cover every pixel.
    EXPECT_EQ(cv::countNonZero(dp::detail::offsets_info(camera.factory(), lens, projection, 16, 12)), 0);
}

TEST(DistanceSettings, BoundsOutsideTheUnitRangeFallBackWithOneWarning)
{
    // Each value lies between 0 and 1, but the lower bound is above the upper one. Both are
    // replaced, by 0.25 and 0.75, not just one of them.
    dp::test::set_setting("PallidonCalibDistOffsetsIntrinsicDistancePercentileLowerBound", "0.8");
    dp::test::set_setting("PallidonCalibDistOffsetsIntrinsicDistancePercentileUpperBound", "0.3");
    halvex::test::scoped_recording_sink sink;
    const auto& settings = dp::detail::read_rectify_settings();
    // The second read must add no further warning; the count below covers both calls.
    dp::detail::read_rectify_settings();
    EXPECT_EQ(settings.lower, 0.25);
    EXPECT_EQ(settings.upper, 0.75);
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::warning).size(), 1u);
}

TEST(DistanceMeasurement, RefusesAReferencePastTheLastChannel)
{
    const dp::test::SynthFacade camera;
    const cv::Mat frame(48, 64, CV_16U, cv::Scalar(100));
    EXPECT_THROW(camera.facade->calculateOffsets(frame, 4, {1.0, 1.0}, 1.0),
                 halvex::common::exception_invalid_argument);
}

TEST(DistanceMeasurement, WithoutOffsetsEveryChannelIsZero)
{
    const dp::test::SynthFacade camera(synth::rectangular_delvane_parameters(), true);
    cv::Mat frame(48, 64, CV_16U);
    cv::randu(frame, 100, 4000);
    const auto result = camera.facade->calculateOffsets(frame, 1, {1.0, 2.0}, 1.0);
    for (const auto& p : *result.get_cube_offsets())
        EXPECT_EQ(p, cv::Point2f(0.0f, 0.0f));
    // -1 stands for a distance that wasn't measured; the zero offsets alone wouldn't tell this
    // from a target at the calibration distance.
    EXPECT_EQ(result.get_distance(), -1.0);
}

TEST(DistanceMeasurement, RecoversTheOffsetsAndTheDistanceOfADisplacedTarget)
{
    const dp::test::SynthFacade camera(synth::DelvaneParameters{});
    const double distance = 375.0;  // half a pixel per lens column
    const unsigned long reference = 5;
    // These offsets serve twice, to draw the frame and as the values to recover, so the test
    // judges the measurement and not the distance model.
    const auto expected = camera.facade->generateOffsets(distance, reference, 1.0);
    const cv::Mat frame = synth::textured_target_frame(camera.parameters, *expected.get_cube_offsets());
    // The fixture is right: projected with the offsets, every channel shows the same texture (up to the bilinear
    // resampling of half-pixel shifts).
    const auto aligned = camera.facade->process_no_disp(frame, expected);
    // Leaves out a margin of two pixels, where displaced channels needn't show the same part of
    // the target.
    const cv::Rect inner(2, 2, 44, 44);
    for (std::size_t i = 0; i < aligned.first.size(); ++i)
        ASSERT_LE(cv::norm(aligned.first[i].image(inner), aligned.first[reference].image(inner), cv::NORM_INF), 60.0)
            << i;

    const auto measured = camera.facade->calculateOffsets(frame, reference, {1.0, 4.0}, 1.0);
    // Five percent of 375 is 18.75, so estimates from 356.25 to 393.75 pass.
    EXPECT_NEAR(measured.get_distance(), distance, 0.05 * distance);
    ASSERT_EQ(measured.get_cube_offsets()->size(), expected.get_cube_offsets()->size());
    for (std::size_t i = 0; i < expected.get_cube_offsets()->size(); ++i) {
        EXPECT_NEAR(measured.get_cube_offsets()->at(i).x, expected.get_cube_offsets()->at(i).x, 1.0) << i;
        EXPECT_NEAR(measured.get_cube_offsets()->at(i).y, expected.get_cube_offsets()->at(i).y, 1.0) << i;
    }
    // Compared exactly, unlike the other channels: offsets are relative to the reference, so its
    // own must be zero and not merely small.
    EXPECT_EQ(measured.get_cube_offsets()->at(reference), cv::Point2f(0.0f, 0.0f));
    ASSERT_TRUE(measured.get_info());
}
}  // namespace
