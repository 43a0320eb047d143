// The lens model cuts each channel out of the raw frame and undoes its lens distortion; it refuses records whose
// lists do not match and regions that leave the frame.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane_synth.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace synth = halvex::tools::synth;

// A 32 x 32 sensor of 2 x 2 channels.
synth::DelvaneParameters small_camera(double k1)
{
    // Starts from the shared small camera and changes only the first radial distortion
    // coefficient; with 0 the lens leaves pixels where they are.
    auto parameters = synth::small_delvane_parameters();
    parameters.lens_k1 = k1;
    return parameters;
}

// A frame whose every pixel differs from its neighbours, so any shift or blur shows.
cv::Mat textured_frame(cv::Size size, int type)
{
    cv::Mat frame(size, type);
    // The upper bound of randu is exclusive. The values stay within the range of each type, so
    // nothing is clipped while the frame is filled.
    cv::randu(frame, 0, type == CV_8U ? 255 : 4095);
    return frame;
}

TEST(LensCalib, IdentityLensGivesTheRegionCutOutExactly)
{
    for (const bool camera_matrices : {true, false}) {
        // The records are made anew for each pass because the second one empties two of the lists.
        auto record = synth::make_delvane_records(small_camera(0.0)).lens;
        if (!camera_matrices) {  // the model then assumes focal length 1 and no distortion
            record.intrinsics.clear();
            record.distcoeff.clear();
        }
        const dc::lensCalib lens(record);
        // The correction must keep the element type, so an 8-bit frame gives an 8-bit channel with
        // no conversion on the way.
        for (const int type : {CV_8U, CV_16U, CV_32F}) {
            const cv::Mat frame = textured_frame({32, 32}, type);
            for (std::uint64_t channel = 0; channel < 4; ++channel) {
                const auto corrected = lens.correct_lens_errors(frame, channel);
                EXPECT_EQ(corrected.channel, channel);
                EXPECT_EQ(corrected.image.type(), type);
                // With no distortion every sample falls on a whole pixel, so interpolation adds
                // nothing and the difference must be exactly zero.
                EXPECT_EQ(cv::norm(corrected.image, frame(record.roi[channel]), cv::NORM_INF), 0.0)
                    << "channel " << channel << " type " << type;
            }
        }
    }
}

// A smooth frame, so interpolation differences stay small.
cv::Mat smooth_frame(cv::Size size)
{
    cv::Mat frame(size, CV_16U);
    for (int y = 0; y < size.height; ++y) {
        // The values swing between 1000 and 3000, well inside 16 bits, so saturation never
        // flattens the pattern.
        for (int x = 0; x < size.width; ++x)
            frame.at<unsigned short>(y, x) = cv::saturate_cast<unsigned short>(2000 + 1000 * std::sin(x / 3.0) *
                                                                                          std::cos(y / 4.0));
    }
    return frame;
}

TEST(LensCalib, DistortedLensMatchesOpenCvsUndistortion)
{
    const auto record = synth::make_delvane_records(small_camera(0.2)).lens;
    const dc::lensCalib lens(record);
    const cv::Mat frame = smooth_frame({32, 32});
    cv::Mat reference;
    // The reference undistorts the same cut-out with the same camera matrix and coefficients, so
    // it differs from the model only in how the maps are stored and rounded.
    cv::undistort(frame(record.roi[3]), reference, record.intrinsics[3], record.distcoeff[3]);
    const auto corrected = lens.correct_lens_errors(frame, 3).image;
    ASSERT_EQ(corrected.size(), reference.size());
    EXPECT_GT(cv::norm(corrected, frame(record.roi[3]), cv::NORM_INF), 0.0);  // the distortion does move pixels
    // Fixed-point maps against floating-point ones: the same pixels within interpolation rounding.
    cv::Mat difference;
    cv::absdiff(corrected, reference, difference);
    // The outer two pixels on each side are left out, because near the edge the distortion makes
    // samples fall outside the region.
    cv::Mat inner = difference(cv::Rect(2, 2, reference.cols - 4, reference.rows - 4));
    // The bound is on the mean, so single pixels may differ by more than 4 grey levels.
    EXPECT_LE(cv::mean(inner)[0], 4.0);
}

TEST(LensCalib, RegionOutsideTheFrameIsACorruptedCalibration)
{
    halvex::set_global_loglevel(halvex::common::level::debug);
    auto record = synth::make_delvane_records(small_camera(0.0)).lens;
    record.roi[2].x = 30;  // reaches 14 pixels beyond a 32-pixel frame
    // The constructor accepts the region: how far it may reach is only known once a frame is
    // passed to the correction.
    const dc::lensCalib lens(record);
    const halvex::test::scoped_recording_sink sink;
    EXPECT_THROW(lens.correct_lens_errors(cv::Mat::zeros(32, 32, CV_16U), 2),
                 halvex::common::exception_corrupted_calibration);
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    ASSERT_FALSE(debug.empty());
    // The message names the channel and its grid position: channel 2 of the 2 x 2 grid has u = 0
    // and v = 1. Calling rfind with position 0 tests for a prefix, so the rest of the text may
    // vary.
    EXPECT_EQ(debug.back().rfind("distortion correction failed during ROI 2 (0|1) ", 0), 0u) << debug.back();
    // Exactly one fatal message is expected, so the error must not be logged a second time on its
    // way out.
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::fatal),
              std::vector<std::string>{"Corrupted calibration."});
    // Channel 4 is one past the last of four. A bad index is the caller's mistake and gets a
    // different exception from a bad record.
    EXPECT_THROW(lens.correct_lens_errors(cv::Mat::zeros(32, 32, CV_16U), 4),
                 halvex::common::exception_invalid_argument);
}

TEST(LensCalib, RefusesRecordsItCannotBuildMapsFrom)
{
    const auto good = synth::make_delvane_records(small_camera(0.0)).lens;
    // Each entry spoils one list of an otherwise good record, either by its length or, in the last
    // one, by a matrix of the wrong size. A lambda without captures converts to a plain function
    // pointer, so it must not capture anything.
    const std::vector<void (*)(dc::lensCalib::data&)> breaks{
        [](dc::lensCalib::data& r) { r.u.pop_back(); },
        [](dc::lensCalib::data& r) { r.v.push_back(7); },
        [](dc::lensCalib::data& r) { r.roi.pop_back(); },
        [](dc::lensCalib::data& r) { r.intrinsics.pop_back(); },
        [](dc::lensCalib::data& r) { r.distcoeff.push_back(r.distcoeff.front()); },
        [](dc::lensCalib::data& r) { r.intrinsics[1] = cv::Mat::eye(2, 2, CV_64F); },  // no camera matrix
    };
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        // A fresh copy per pass keeps the breaks from adding up.
        auto record = good;
        breaks[i](record);
        // The braces are needed: with parentheses the statement would declare a new variable named
        // record instead of building a lens model from the existing one.
        EXPECT_THROW(dc::lensCalib{record}, halvex::common::exception_corrupted_calibration) << "break " << i;
    }
}

TEST(LensCalib, SizesOfTheFrameAndTheChannels)
{
    // A record without any channels is valid; its lists match because all of them are empty, and
    // every size is then zero.
    const dc::lensCalib none{dc::lensCalib::data{}};
    EXPECT_EQ(none.get_min_img_size(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(none.get_distortion_corrected_size(), std::make_tuple(0ul, 0ul, 0ul));
    EXPECT_EQ(none.get_roi_count(), 0u);

    dc::lensCalib::data record;
    record.u = {0, 1};
    record.v = {0, 0};
    record.roi = {{0, 0, 100, 50}, {120, 10, 100, 50}};
    const dc::lensCalib two(record);
    // The frame must reach the furthest right and lower edge of all regions: 120 + 100 = 220 wide
    // and 10 + 50 = 60 high, both from the second region.
    EXPECT_EQ(two.get_min_img_size(), std::make_pair(220.0, 60.0));
    // The order is width, height and number of channels.
    EXPECT_EQ(two.get_distortion_corrected_size(), std::make_tuple(100ul, 50ul, 2ul));
}

TEST(LensCalib, ExposureMetricsSampleTheChannelRegions)
{
    dc::lensCalib::data record;
    record.u = {0, 1};
    record.v = {0, 0};
    record.roi = {{0, 0, 10, 10}, {20, 0, 10, 10}};
    const dc::lensCalib lens(record);
    // The 4000 would raise the mean at once if a sample were taken between or beside the regions.
    cv::Mat frame(10, 40, CV_16U, cv::Scalar(4000));  // bright outside the regions
    frame(record.roi[0]).setTo(100);
    frame(record.roi[1]).setTo(300);
    const auto metrics = lens.calculateExposureMetrics(frame, 200, 1, false);
    // The expected mean is that of the second region; an average over both regions would be 200.
    EXPECT_EQ(metrics.mean, 300.0);
    // With 200 passed in, the first region at 100 adds nothing, and the second adds its 100 pixels
    // less the one skipped at index 0.
    EXPECT_EQ(metrics.above, 99u);  // sampling starts at index 1 of each region
}
}  // namespace
