// The pan image model: projection with its saturation layer, and the registration of a pan frame against the cube's
// reference channel (distance zoom, zoom search, offset, info layer).
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/delvane_common/pan_image.hpp>

#include "delvane_synth.hpp"
#include "pan_zoom_search.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace synth = halvex::tools::synth;

// Settings are read once per process; each test is a process of its own.
void set(const char* key, const char* value)
{
    // The tests that need a setting call this as their first statement, before the camera and the
    // model exist, so the value is in place when it is first read.
    halvex::common::settings_file::instance("").force_property(key, value);
}

// The pan sensor has to be switched on, because the camera below dereferences the pan lens and pan
// homography records without checking them.
synth::DelvaneParameters pan_parameters(bool small)
{
    auto p = small ? synth::small_delvane_parameters() : synth::DelvaneParameters{};
    p.pan_sensor = true;
    return p;
}

// The pan model of a synthetic camera: identity lens, the target region in the middle of the frame, twice the
// cube's pixels.
struct PanCamera {
    explicit PanCamera(bool small = false)
        : parameters(pan_parameters(small)), records(synth::make_delvane_records(parameters))
    {
    }
    // Builds a new model on each call from the pan records; the square size comes from the cube's
    // homography, not from the pan's.
    dc::pan_image model() const
    {
        return dc::pan_image(*records.pan_lens, *records.pan_homography, records.homography.square_size);
    }
    int side() const { return synth::pan_frame_size(parameters); }
    cv::Rect target() const { return records.pan_homography->target_roi; }
    // Bright blocks of several grey values on a mid-grey ground, 16-bit on the 12-bit scale.
    cv::Mat textured_frame() const
    {
        // Steps of 15 and 17 pixels with block sizes and greys that depend on the position keep
        // the pattern from matching a shifted copy of itself, which the registration tests need.
        // The block at (6, 6) is 11 wide and 8 high with grey 400 + 540 = 940.
        cv::Mat frame(side(), side(), CV_16U, cv::Scalar(1600));
        for (int y = 6; y + 12 < side(); y += 15) {
            // Blocks are at most 12 wide and 11 high, so these bounds keep each one inside the
            // frame.
            for (int x = 6; x + 12 < side(); x += 17) {
                frame(cv::Rect(x, y, 9 + (x % 4), 7 + (y % 5))).setTo(400 + (x * 37 + y * 53) % 3400);
            }
        }
        return frame;
    }
    // The cube's reference channel: the projected pan frame at the cube's resolution.
    cv::Mat reference_of(const cv::Mat& projected) const
    {
        cv::Mat reference;
        // Area interpolation averages the pan pixels that fall on one cube pixel, here 2 x 2 of
        // them. The zero factors are ignored because the target size is given.
        cv::resize(projected, reference, parameters.target, 0.0, 0.0, cv::INTER_AREA);
        return reference;
    }
    double distance_zoom(double distance) const
    {
        const auto& h = *records.pan_homography;
        // Repeats the displacement formula as an independent expectation. At a distance of minus
        // displacement_offset the exponent is zero and so is the zoom; with a positive factor,
        // smaller distances make it negative.
        return 1.0 - std::exp(-h.displacement_fact * (h.displacement_offset + distance));
    }

    // Must stay declared before the records: members are initialised in this order, and the
    // records are made from the parameters.
    synth::DelvaneParameters parameters;
    synth::DelvaneRecords records;
};

TEST(PanProjection, CutsTheTargetRegionAndTreatsNoOffsetAsZero)
{
    const PanCamera camera;
    const auto model = camera.model();
    const cv::Mat frame = camera.textured_frame();
    const auto plain = model.calc_pan(frame);
    ASSERT_EQ(plain.image.type(), CV_16U);
    // With an identity lens the projection is a plain cut of the target region, so not a single
    // grey value may change.
    EXPECT_EQ(cv::norm(plain.image, frame(camera.target()), cv::NORM_INF), 0.0);
    // Passing a zero offset and zoom 1 explicitly must give the same pixels as leaving both out.
    EXPECT_EQ(cv::norm(model.calc_pan(frame, cv::Point2f(0.0f, 0.0f), 1.0).image, plain.image, cv::NORM_INF), 0.0);
    EXPECT_EQ(model.get_min_img_size(), std::make_pair(double(camera.side()), double(camera.side())));
}

// A pixel type, the value put into a block of the frame, and the mark the saturation layer must
// carry there.
struct SaturationCase {
    int type;
    double value;
    unsigned short expected;
};
class PanSaturation : public ::testing::TestWithParam<SaturationCase> {};

TEST_P(PanSaturation, MarksValuesAbove254)
{
    const auto c = GetParam();
    const PanCamera camera(true);
    cv::Mat frame(camera.side(), camera.side(), c.type, cv::Scalar(10));
    const cv::Rect target = camera.target();
    // The block is placed relative to the target region, so in the projected layer it lies at (2,
    // 3), where the expected layer is filled below. The ground of 10 must stay unmarked.
    frame(cv::Rect(target.x + 2, target.y + 3, 4, 5)).setTo(c.value);
    const auto projected = camera.model().calc_pan(frame);
    ASSERT_EQ(projected.saturation.type(), CV_16U);
    cv::Mat expected = cv::Mat::zeros(target.size(), CV_16U);
    expected(cv::Rect(2, 3, 4, 5)).setTo(c.expected);
    EXPECT_EQ(cv::norm(projected.saturation, expected, cv::NORM_INF), 0.0);
}

// The limit of 254 does not grow with the pixel type: 255 is marked in a 16-bit frame just as in
// an 8-bit one, and 254.5 in a float frame.
INSTANTIATE_TEST_SUITE_P(Table, PanSaturation,
                         ::testing::Values(SaturationCase{CV_8U, 254, 0}, SaturationCase{CV_8U, 255, 1},
                                           SaturationCase{CV_16U, 254, 0}, SaturationCase{CV_16U, 255, 1},
                                           SaturationCase{CV_32F, 254.5, 1}));

class PanDistanceZoom : public ::testing::TestWithParam<double> {};

TEST_P(PanDistanceZoom, FollowsTheDisplacementModelForAnyDistance)
{
    const PanCamera camera;
    const cv::Mat frame = camera.textured_frame();
    const auto model = camera.model();
    // The reference is made from the same frame without a shift, so the distance passed in is what
    // drives the zoom.
    const auto result = model.calculateOffset(frame, camera.reference_of(model.calc_pan(frame).image), 1.0, GetParam());
    EXPECT_DOUBLE_EQ(result.zoom, camera.distance_zoom(GetParam()));
    // The info layer takes the depth of the frame and the size of the target region, not the size
    // of the frame.
    EXPECT_EQ(result.info.type(), frame.type());
    EXPECT_EQ(result.info.size(), camera.target().size());
}

// -1 is "no distance estimated" and takes the same formula.
INSTANTIATE_TEST_SUITE_P(Table, PanDistanceZoom, ::testing::Values(-1.0, 500.0, 1500.0));

class PanDistanceZoomRefused : public ::testing::TestWithParam<double> {};

TEST_P(PanDistanceZoomRefused, WhenNotPositiveAndFinite)
{
    const PanCamera camera(true);
    const cv::Mat frame = camera.textured_frame();
    const auto model = camera.model();
    // The frames match perfectly, so the refusal can only come from the distance. Minus infinity
    // makes the exponential overflow and the zoom minus infinity, and a NaN passes through the
    // formula unchanged.
    EXPECT_THROW(model.calculateOffset(frame, camera.reference_of(model.calc_pan(frame).image), 1.0, GetParam()),
                 halvex::common::exception_invalid_value);
}

INSTANTIATE_TEST_SUITE_P(Table, PanDistanceZoomRefused,
                         ::testing::Values(-1500.0, -2000.0, std::numeric_limits<double>::quiet_NaN(),
                                           -std::numeric_limits<double>::infinity()));

TEST(PanRegistrationFixedZoom, AlignedFramesGiveZeroOffsetZoomOneAndAnEmptyInfoLayer)
{
    set("PallidonCalibDistPanZoomFromDistance", "false");
    const PanCamera camera;
    const cv::Mat frame = camera.textured_frame();
    const auto model = camera.model();
    // With the zoom from distance switched off, the 300 passed here must have no influence, and
    // the zoom stays exactly 1.
    const auto result = model.calculateOffset(frame, camera.reference_of(model.calc_pan(frame).image), 1.0, 300.0);
    EXPECT_EQ(result.zoom, 1.0);
    EXPECT_EQ(result.offset, cv::Point2f(0.0f, 0.0f));
    // The frame covers the target region with a margin, so the unshifted projection covers every pixel.
    EXPECT_EQ(cv::countNonZero(result.info), 0);
}

TEST(PanRegistrationFixedZoom, FindsTheShiftThatAlignsThePanFrameWithTheReference)
{
    set("PallidonCalibDistPanZoomFromDistance", "false");
    const PanCamera camera;
    const cv::Mat frame = camera.textured_frame();
    const auto model = camera.model();
    const cv::Point2f shift(12.0f, -10.0f);  // beyond the frame's margin of 8 pixels
    // The projection made with a known shift serves as the reference, so the search has to recover
    // that shift from the unshifted frame.
    const cv::Mat shifted = model.calc_pan(frame, shift, 1.0).image;
    const auto result = model.calculateOffset(frame, camera.reference_of(shifted), 1.0, 300.0);
    // The offset is in pan pixels and the reference has half their resolution, so the match is
    // asked for within one pan pixel and not exactly.
    EXPECT_NEAR(result.offset.x, shift.x, 1.0);
    EXPECT_NEAR(result.offset.y, shift.y, 1.0);
    // Shifted, the frame leaves a band along two edges uncovered; the info layer marks it and nothing else.
    const cv::Mat flat(frame.size(), frame.type(), cv::Scalar(200));
    // Projecting a flat frame of 200 with the found offset shows the coverage: pixels it fully
    // covers stay at 200, and those outside or blended with the border fall to 199 or less.
    cv::Mat uncovered = model.calc_pan(flat, result.offset, 1.0).image <= 199;
    EXPECT_GT(cv::countNonZero(uncovered), 0);
    // Both sides are masks of 0 and 255, so the count is the number of pixels where the info layer
    // and the coverage disagree.
    EXPECT_EQ(cv::countNonZero((result.info == 64) != uncovered), 0);
    EXPECT_EQ(cv::countNonZero((result.info != 64) & (result.info != 0)), 0);
}

TEST(PanZoomSearch, TriesTwoHundredZoomsFromPointEightBelowOne)
{
    std::vector<double> tried;
    halvex::delvane_common::detail::search_zoom(
        0.9,
        [&](double z) {
            tried.push_back(z);
            return 0.0;
        },
        [](double, double) {});
    // Steps of 0.001 from 0.8 give 0.8 + 199 * 0.001 = 0.999 as the last candidate, so zoom 1.0
    // itself is not tried.
    ASSERT_EQ(tried.size(), 200U);
    EXPECT_EQ(tried.front(), 0.8);
    // The first candidate is compared exactly, the last with a tolerance, since 0.001 has no exact
    // binary form.
    EXPECT_NEAR(tried.back(), 0.999, 1e-9);
}

TEST(PanZoomSearch, KeepsTheStartWithoutAPositiveScoreAndTheSmallerZoomOnATie)
{
    namespace d = halvex::delvane_common::detail;
    // The best score here is 0, reached below 0.9. Since a zoom must score above zero to replace
    // the start, 0.95 comes back.
    const auto none = [](double z) { return z < 0.9 ? 0.0 : -1.0; };
    EXPECT_EQ(d::search_zoom(0.95, none, [](double, double) {}), 0.95);
    // Two plateaus of the best score: the first candidate of the first one wins.
    const auto tie = [](double z) { return (z > 0.85 && z < 0.86) || (z > 0.95 && z < 0.96) ? 3.0 : 1.0; };
    const double chosen = d::search_zoom(0.97, tie, [](double, double) {});
    EXPECT_GT(chosen, 0.85);
    // The limit lies between the candidates 0.851 and 0.852, so just the first hit on the lower
    // plateau passes, with room for rounding.
    EXPECT_LT(chosen, 0.8515);
}

TEST(PanRegistrationSearch, FlatFramesScoreZeroAndKeepTheDistanceZoom)
{
    set("search_pan_zoom", "true");
    const PanCamera camera(true);
    // A frame without structure gives the search nothing to match, so no candidate scores above
    // zero and the zoom computed from the distance remains.
    const cv::Mat frame(camera.side(), camera.side(), CV_16U, cv::Scalar(1000));
    const auto model = camera.model();
    const auto result = model.calculateOffset(frame, camera.reference_of(model.calc_pan(frame).image), 1.0, 500.0);
    EXPECT_DOUBLE_EQ(result.zoom, camera.distance_zoom(500.0));
}
}  // namespace
