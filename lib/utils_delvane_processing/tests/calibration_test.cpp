// The calibration facade under the default algorithm (the look-up table): previews, pan frames, frame sizes,
// refusals, binned frames; and the contrast stretch.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/test/recording_sink.hpp>

#include "calibration_support.hpp"
#include "lut_test_support.hpp"

namespace calibration_test {
namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace synth = halvex::tools::synth;
using dp::test::frozen;

// Every channel gets its own constant level, at least 700 away from the others, so a result taken
// from the wrong channel cannot pass for the right one.
cv::Mat flat_frame(const synth::DelvaneParameters& parameters)
{
    synth::RawFrameOptions options;
    options.channel_values = {300, 1000, 1700, 2400};
    return synth::make_raw_frame(parameters, options);
}

// Asks for the preview twice and overwrites the first result in between. If the facade handed out
// a view of a buffer it keeps, the second preview would hold the 7s.
TEST(Facade, PreviewIsACopyOfTheOneChannel)
{
    const dp::test::SynthFacade camera;
    const auto raw = frozen(flat_frame(camera.parameters));
    cv::Mat preview = camera.facade->get_preview(raw, 2, camera.factory());
    ASSERT_EQ(preview.type(), CV_16UC1);
    // The default camera's 64 x 48 frame gives a channel a quarter of each side: 64 / 4 = 16 and
    // 48 / 4 = 12.
    ASSERT_EQ(preview.size(), cv::Size(16, 12));
    // Assigning a cv::Mat shares its pixels, so without clone() the setTo below would change the
    // reference too.
    const cv::Mat first = preview.clone();
    preview.setTo(7);
    EXPECT_EQ(cv::norm(camera.facade->get_preview(raw, 2, camera.factory()), first, cv::NORM_INF), 0.0);
}

TEST(Facade, PanFrameUsesTheEffectiveZoomAndLogsIt)
{
    halvex::set_global_loglevel(halvex::common::level::debug);
    auto parameters = synth::rectangular_delvane_parameters();
    parameters.pan_sensor = true;
    const dp::test::SynthFacade camera(parameters);
    const int side = synth::pan_frame_size(parameters);
    const cv::Mat frame(side, side, CV_16U, cv::Scalar(1000));
    // In contrast to factory(), this leaves the pan offset empty, which the log must show as
    // 0.000000/0.000000, and passes 1.05 as the fifth argument, the zoom the log must report.
    const dc::offsets offsets(camera.records.channel_offsets, std::nullopt, 1.0, false, 1.05, 1000.0);
    // The sink has to exist before calc_pan runs, since the messages checked below are written
    // during that call.
    const halvex::test::scoped_recording_sink sink;
    const auto pan = camera.facade->calc_pan(frame, offsets);
    EXPECT_EQ(pan.image.size(), camera.records.pan_homography->target_roi.size());
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "pan: using effective zoom: 1.050000"), debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "pan: using offsets: 0.000000/0.000000"), debug.end());
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(camera.facade->get_pan_dummy_frame());
    EXPECT_EQ(camera.facade->get_pan_dummy_frame()->size(), cv::Size(side, side));

    // A 2 x 2 binned pan frame is projected at full size.
    const cv::Mat binned(side / 2, side / 2, CV_16U, cv::Scalar(1000));
    EXPECT_EQ(camera.facade->calc_pan(binned, offsets).image.size(), pan.image.size());
}

TEST(Facade, WithoutPanModelHasNoPanFrame)
{
    const dp::test::SynthFacade camera;
    EXPECT_FALSE(camera.facade->get_pan_dummy_frame());
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared as well. An
    // exception of another type passes this handler and fails the test in GoogleTest.
    try {
        camera.facade->calc_pan(cv::Mat(8, 8, CV_16U, cv::Scalar(0)), camera.factory());
        ADD_FAILURE() << "no exception";
    } catch (const halvex::common::exception_invalid_state& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), "Cannot process pan image, because pan-calibration is not set.");
    }
}

// The facade takes no binned flag and derives it from the frame size. The lens model called
// directly, with the flag as its last argument, supplies the expected numbers for both cases.
TEST(Facade, ExposureMetricsCountAFrameBelowTheMinimumAsBinned)
{
    const dp::test::SynthFacade camera;
    cv::Mat frame = flat_frame(camera.parameters);
    const dc::lensCalib lens(camera.records.lens);
    const auto full = camera.facade->calculateExposureMetrics(frame, 1500, 1);
    const auto expected_full = lens.calculateExposureMetrics(frame, 1500, 1, false);
    EXPECT_EQ(full.mean, expected_full.mean);
    EXPECT_EQ(full.above, expected_full.above);

    // One missing row is enough: 47 rows are below the minimum of 48 although the width still
    // fits. rowRange is a view on the same pixels, so only the size differs from the full frame.
    const cv::Mat short_frame = frame.rowRange(0, frame.rows - 1);
    const auto binned = camera.facade->calculateExposureMetrics(short_frame, 1500, 1);
    const auto expected_binned = lens.calculateExposureMetrics(short_frame, 1500, 1, true);
    EXPECT_EQ(binned.mean, expected_binned.mean);
    EXPECT_EQ(binned.above, expected_binned.above);
    EXPECT_EQ(camera.facade->get_dummy_frame().size(), frame.size());
    EXPECT_EQ(camera.facade->get_dummy_frame().type(), CV_16UC1);
}

// Each facade checks frames against its own lens model's minimum: a frame that fits the small camera is full size
// there and is enlarged for the larger one.
TEST(Facade, TwoCalibrationsKeepTheirOwnMinimumSizes)
{
    const dp::test::SynthFacade large;
    const dp::test::SynthFacade small(synth::small_delvane_parameters());
    const cv::Mat frame = flat_frame(synth::small_delvane_parameters());  // 32 x 32: below 64 x 48
    const auto at_small = small.facade->process_no_disp(frame, small.factory());
    cv::Mat enlarged;
    // Both axes grow by the same factor. The width needs 64 / 32 = 2 and the height only 48 / 32 =
    // 1.5, so the larger factor applies to both and the result is 64 x 64, not 64 x 48.
    cv::resize(frame, enlarged, cv::Size(64, 64), 0.0, 0.0, cv::INTER_LINEAR);
    const auto at_large = large.facade->process_no_disp(frame, large.factory());
    const auto expected_large = large.facade->process_no_disp(enlarged, large.factory());
    ASSERT_EQ(at_small.first.size(), 4u);
    EXPECT_EQ(at_small.first[0].image.size(), cv::Size(8, 8));
    ASSERT_EQ(at_large.first.size(), 4u);
    for (std::size_t c = 0; c < 4; ++c)
        EXPECT_EQ(cv::norm(at_large.first[c].image, expected_large.first[c].image, cv::NORM_INF), 0.0) << c;
    // The small one was asked first in this process; the large one still enlarges.
    EXPECT_EQ(small.facade->process_no_disp(frame, small.factory()).first[0].image.size(), cv::Size(8, 8));
}

// The expected cube comes from a frame enlarged by hand with linear interpolation. As the
// comparison is bit for bit, any other interpolation inside the facade would show up here.
TEST(Facade, TableEnlargesABinnedFrameFirst)
{
    const dp::test::SynthFacade camera;
    const cv::Mat frame = flat_frame(camera.parameters);
    cv::Mat binned;
    cv::resize(frame, binned, cv::Size(32, 24), 0.0, 0.0, cv::INTER_AREA);
    cv::Mat enlarged;
    cv::resize(binned, enlarged, frame.size(), 0.0, 0.0, cv::INTER_LINEAR);
    // A float cube keeps small differences that rounding to integers could hide.
    const auto type = dc::ProcessingDataType::Float;
    const cv::Mat expected = dp::test::as_mat(camera.facade->cubalize(frozen(enlarged), camera.factory(), type).cube);
    const cv::Mat cube = dp::test::as_mat(camera.facade->cubalize(frozen(binned), camera.factory(), type).cube);
    EXPECT_TRUE(dp::test::same_bits(cube, expected));
}

// A case carries exactly one fault: either an offset list that is one entry short and no channel,
// or a complete list and a channel index that is too high. The message can then come from one
// check only.
struct RefusalCase {
    const char* name;
    bool short_offsets;  // else a channel index past the cube's last
    int operation;       // 0 cubalize, 1 cubalizePrepared, 2 process_no_disp, 3 apply_disp
    const char* text;
};
class FacadeRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FacadeRefuses, WithTheCountsAndTheOperation)
{
    const auto c = GetParam();
    const dp::test::SynthFacade camera;
    const cv::Mat frame = flat_frame(camera.parameters);
    // This is a copy, so pop_back shortens the list to 3 entries for 4 channels and leaves the
    // camera's own records complete.
    auto list = *camera.records.channel_offsets;
    if (c.short_offsets)
        list.pop_back();
    const dc::offsets offsets(list, std::nullopt, 1.0, false, std::nullopt, 1000.0);
    // The cube has channels 0 to 7, which makes 8 the first index to be refused.
    const std::optional<std::uint64_t> channel = c.short_offsets ? std::nullopt : std::optional<std::uint64_t>(8);
    const auto type = dc::ProcessingDataType::UInt16;
    try {
        switch (c.operation) {
        case 0: camera.facade->cubalize(frozen(frame), offsets, type, channel); break;
        case 1: camera.facade->cubalizePrepared(frozen(frame), nullptr, nullptr, offsets, type, channel); break;
        case 2: camera.facade->process_no_disp(frame, offsets); break;
        // The preceding step gets the complete offsets from factory(), so it succeeds and the
        // refusal has to come from apply_disp itself.
        default: camera.facade->apply_disp(camera.facade->process_no_disp(frame, camera.factory()).first, offsets);
        }
        ADD_FAILURE() << "no exception";
    } catch (const halvex::common::exception_invalid_argument& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), c.text);
    }
}

// The channel cases cover operations 0 and 1 only, since the other two are called without a
// channel. GoogleTest uses the names as test name suffixes, so they must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FacadeRefuses,
    ::testing::Values(
        RefusalCase{"short_cubalize", true, 0, "channel offsets hold 3 entries for 4 channels (calibration::cubalize)"},
        RefusalCase{"short_prepared", true, 1,
                    "channel offsets hold 3 entries for 4 channels (calibration::cubalizePrepared)"},
        RefusalCase{"short_no_disp", true, 2,
                    "channel offsets hold 3 entries for 4 channels (calibration::process_no_disp)"},
        RefusalCase{"short_apply_disp", true, 3,
                    "channel offsets hold 3 entries for 4 channels (calibration::apply_disp)"},
        RefusalCase{"channel_cubalize", false, 0, "channel index 8 beyond the 8 channels (calibration::cubalize)"},
        RefusalCase{"channel_prepared", false, 1,
                    "channel index 8 beyond the 8 channels (calibration::cubalizePrepared)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrightnessAndContrastAuto, NegativeClipFailsTheAssertion)
{
    const cv::Mat src(4, 4, CV_8U, cv::Scalar(10));
    cv::Mat dst;
    try {
        dp::BrightnessAndContrastAuto(src, dst, -1.0f);
        ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, "clipHistPercent >= 0");
        EXPECT_EQ(e.func, "BrightnessAndContrastAuto");
        // The reported line is pinned along with the condition text and function name, so a change
        // to any of them fails this test even if a negative clip is still refused.
        EXPECT_EQ(e.line, 833);
    }
}

TEST(BrightnessAndContrastAuto, StretchesMinimumToMaximumAndCopiesAFlatImage)
{
    cv::Mat src(2, 3, CV_8U);
    src.setTo(35);
    src.at<unsigned char>(0, 0) = 10;
    src.at<unsigned char>(1, 2) = 60;
    cv::Mat dst;
    // Without clipping the bounds are the extremes 10 and 60, so the gain is 255 / 50 = 5.1.
    dp::BrightnessAndContrastAuto(src, dst, 0.0f);
    ASSERT_EQ(dst.type(), CV_8U);
    EXPECT_EQ(dst.at<unsigned char>(0, 0), 0);
    EXPECT_EQ(dst.at<unsigned char>(1, 2), 255);
    EXPECT_EQ(dst.at<unsigned char>(0, 1), 128);  // (35 - 10) * 255 / 50 = 127.5, rounded

    // A flat image has a range of zero, for which no gain exists, so the pixels must come back
    // unchanged. cv::norm also demands equal size and type, so the copy has to stay 16-bit.
    const cv::Mat flat(3, 3, CV_16U, cv::Scalar(700));
    for (const float clip : {0.0f, 2.0f}) {
        cv::Mat copied;
        dp::BrightnessAndContrastAuto(flat, copied, clip);
        EXPECT_EQ(cv::norm(copied, flat, cv::NORM_INF), 0.0) << clip;
    }
}

TEST(BrightnessAndContrastAuto, ClipsHalfThePercentageAtEachEnd)
{
    // 100 pixels 0..99: 10 % clips 5 at each end; the bounds are 4 (the first sum of 5) and 93 (the last below 95).
    cv::Mat src(10, 10, CV_8U);
    // Each value occurs once, so the running sum at value v is v + 1: it reaches 5 at value 4 and
    // is still 94 at value 93.
    for (int i = 0; i < 100; ++i)
        src.at<unsigned char>(i / 10, i % 10) = static_cast<unsigned char>(i);
    cv::Mat dst;
    dp::BrightnessAndContrastAuto(src, dst, 10.0f);
    EXPECT_EQ(dst.at<unsigned char>(0, 4), 0);
    EXPECT_EQ(dst.at<unsigned char>(9, 3), 255);
    // Value 99 lies above the upper bound: (99 - 4) * 255 / 89 is about 272, which must saturate
    // at 255 instead of wrapping round.
    EXPECT_EQ(dst.at<unsigned char>(9, 9), 255);
}
}  // namespace
}  // namespace calibration_test
