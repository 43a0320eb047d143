// The lens-and-homography table: sample positions against OpenCV's own projection, the weights and the frame edge,
// refusals of records that do not fit, and a whole table applied to flat channels.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/delvane_processing/cpu_lut_processor.hpp>
#include <halvex/delvane_processing/lut_builder.hpp>

#include "delvane_synth.hpp"
#include "lut_geometry.hpp"
#include "lut_test_support.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace hd = halvex::data;
namespace synth = halvex::tools::synth;
using dp::test::frozen;

const dc::lut_data_t& record(const std::shared_ptr<dc::lut_table>& lut, int x, int y, int k)
{
    return lut->at(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), static_cast<std::uint64_t>(k));
}

// ---- the geometry of one sample

TEST(LutGeometry, ZoomOneWithoutOffsetsIsTheTargetRegion)
{
    dc::lensCalib::data lens;
    lens.u = {0};
    lens.v = {0};
    lens.roi = {{40, 30, 20, 16}};
    dc::homography::data homography;
    homography.homographies = {cv::Mat::eye(3, 3, CV_64F)};
    const dc::lensCalib model(lens);
    const auto channels = dp::detail::channel_geometry(model, homography, {{0.0F, 0.0F}});
    const cv::Rect target(3, 2, 10, 8);
    for (const bool single : {false, true})
        EXPECT_EQ(dp::detail::sample_position(channels[0], target, 1.0, 4, 5, single),
                  cv::Point2f(40 + 4 + 3, 30 + 5 + 2));
}

// The position of a pixel is where the lens projects the undistorted point: OpenCV's projectPoints says the same.
TEST(LutGeometry, DistortionAsOpenCvProjectsIt)
{
    dc::lensCalib::data lens;
    lens.u = {0};
    lens.v = {0};
    lens.roi = {{100, 50, 64, 48}};
    const cv::Mat camera = (cv::Mat_<double>(3, 3) << 70.0, 0.0, 31.5, 0.0, 72.0, 23.5, 0.0, 0.0, 1.0);
    const cv::Mat coefficients = (cv::Mat_<double>(1, 5) << -0.21, 0.07, 0.003, -0.002, -0.01);
    lens.intrinsics = {camera};
    lens.distcoeff = {coefficients};
    dc::homography::data homography;
    homography.homographies = {cv::Mat::eye(3, 3, CV_64F)};
    const dc::lensCalib model(lens);
    const auto channels = dp::detail::channel_geometry(model, homography, {{0.0F, 0.0F}});
    const cv::Rect target(0, 0, 64, 48);
    for (int y = 0; y < 48; y += 7) {
        for (int x = 0; x < 64; x += 9) {
            const std::vector<cv::Point3d> normalised{{(x - 31.5) / 70.0, (y - 23.5) / 72.0, 1.0}};
            std::vector<cv::Point2d> projected;
            cv::projectPoints(normalised, cv::Vec3d(), cv::Vec3d(), camera, coefficients, projected);
            for (const bool single : {false, true}) {
                const cv::Point2f p = dp::detail::sample_position(channels[0], target, 1.0, x, y, single);
                EXPECT_NEAR(p.x, projected[0].x + 100, 1e-3) << x << "," << y;
                EXPECT_NEAR(p.y, projected[0].y + 50, 1e-3) << x << "," << y;
            }
        }
    }
}

// Zoom, channel offset and an affine homography: the sample of a cube pixel is the point of the corrected channel
// that the forward projection carries onto that pixel.
TEST(LutGeometry, InvertsTheForwardProjection)
{
    dc::lensCalib::data lens;
    lens.u = {0};
    lens.v = {0};
    lens.roi = {{0, 0, 80, 60}};
    dc::homography::data homography;
    homography.target_roi = {12, 9, 48, 36};
    homography.homographies = {(cv::Mat_<double>(3, 3) << 1.02, 0.03, 1.5, -0.02, 0.98, -2.25, 0.0, 0.0, 1.0)};
    const cv::Point2f offset(1.5F, -0.75F);
    const double zoom = 1.1;
    cv::Mat ramp(60, 80, CV_32F);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            ramp.at<float>(y, x) = 2.0F * x + 3.0F * y;
    const dc::homography model(homography);
    const auto projected = model.project({ramp, 0}, cv::Point_<double>(offset), zoom).image;
    const dc::lensCalib lens_model(lens);
    const auto channels = dp::detail::channel_geometry(lens_model, homography, {offset});
    for (int y = 4; y < 32; y += 3) {
        for (int x = 4; x < 44; x += 5) {
            const cv::Point2f p = dp::detail::sample_position(channels[0], homography.target_roi, zoom, x, y, false);
            // Identity lens: the sample is the corrected channel's point; the ramp is linear, so bilinear is exact.
            EXPECT_NEAR(projected.at<float>(y, x), 2.0F * p.x + 3.0F * p.y, 0.25) << x << "," << y;
        }
    }
}

// Six channels of different distortion and homography (two lanes of four, padded): the lanes give each channel's
// bits as the one-channel route does, and the second sample, whose normalised coordinates are held in single
// precision, lies elsewhere than the first.
TEST(LutGeometry, LanesGiveTheBitsOfOneChannelAtATime)
{
    std::vector<dp::detail::ChannelGeometry> channels(6);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        auto& g = channels[c];
        const double i = static_cast<double>(c);
        g.m00 = 1.001 + 0.002 * i;
        g.m01 = 0.0031 * i;
        g.m02 = 3.37 - i;
        g.m10 = -0.0027 * i;
        g.m11 = 0.999;
        g.m12 = -2.21 + 0.5 * i;
        g.inverse_x = g.m01 * g.m12 - g.m02 * g.m11;
        g.inverse_y = g.m02 * g.m10 - g.m12 * g.m00;
        g.determinant = g.m00 * g.m11 - g.m01 * g.m10;
        g.fx = 420.0 + i;
        g.fy = 415.0 - i;
        g.cx = 205.3;
        g.cy = 199.7;
        g.k1 = -0.05 - 0.003 * i;
        g.k2 = 0.012;
        g.k3 = 0.002;
        g.p1 = 0.0011 * i;
        g.p2 = -0.0007;
        g.roi_x = 512.0F * static_cast<float>(c);
        g.roi_y = 77.0F;
    }
    const dp::detail::ChannelLanes lanes(channels);
    ASSERT_EQ(lanes.padded, 8u);
    std::vector<float> u(lanes.padded);
    std::vector<float> v(lanes.padded);
    int second_elsewhere = 0;
    for (int i = 0; i < 400; ++i) {
        for (std::size_t c = 0; c < lanes.padded; ++c) {
            u[c] = 0.37F * static_cast<float>(i) + static_cast<float>(c);
            v[c] = 410.0F - 1.01F * static_cast<float>(i);
        }
        std::vector<std::vector<float>> lane_route(4, std::vector<float>(lanes.padded));
        std::vector<std::vector<float>> one_route(4, std::vector<float>(lanes.padded));
        dp::detail::pixel_positions(lanes, u.data(), v.data(), lane_route[0].data(), lane_route[1].data(),
                                    lane_route[2].data(), lane_route[3].data());
        dp::detail::pixel_positions_scalar(lanes, u.data(), v.data(), one_route[0].data(), one_route[1].data(),
                                           one_route[2].data(), one_route[3].data());
        for (std::size_t c = 0; c < channels.size(); ++c) {
            for (std::size_t j = 0; j < 4; ++j)
                ASSERT_EQ(std::memcmp(&lane_route[j][c], &one_route[j][c], sizeof(float)), 0)
                    << "pixel " << i << " channel " << c << " value " << j;
            second_elsewhere += one_route[0][c] != one_route[2][c] ? 1 : 0;
        }
    }
    EXPECT_GT(second_elsewhere, 0);
}

// ---- weights and the sensor's edge

// Two channels on an 8 x 4 sensor, regions 4 x 4 side by side; the dispersion table is made from flat wavelength
// maps (channel 0 at 500 nm, channel 1 at 600 nm), so every voxel mixes them, and the homographies' shifts move the
// samples where each case needs them.
struct EdgeCase {
    const char* name;
    double shift0;  // homography translation of channel 0, x
    double shift1;  // of channel 1
    unsigned lambda;
    float map0 = 500.0F;  // centre wavelength of channel 0
    float map1 = 600.0F;  // of channel 1
    int x = 3;            // the voxel's column (row 1)
    dc::lut_data_t expected{};
};

class LutEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(LutEdge, Record)
{
    const auto& c = GetParam();
    dc::dispersion::data parameters;
    parameters.mapMode = 1;
    parameters.sensitivityData = cv::Mat::zeros(4, 8, CV_32F);  // only its size matters here: the sensor
    const std::vector<dc::projected_channel> maps{{cv::Mat(4, 4, CV_32F, cv::Scalar(c.map0)), 0},
                                                  {cv::Mat(4, 4, CV_32F, cv::Scalar(c.map1)), 1}};
    dc::dispersion dispersion(parameters, maps, std::make_shared<std::vector<unsigned>>(1, c.lambda), std::nullopt);
    dispersion.preCalcDispersionCache(std::nullopt, maps);  // the table the builder will be answered with

    dc::lensCalib::data lens;
    lens.u = {0, 1};
    lens.v = {0, 0};
    lens.roi = {{0, 0, 4, 4}, {4, 0, 4, 4}};
    lens.intrinsics = {cv::Mat::eye(3, 3, CV_64F), cv::Mat::eye(3, 3, CV_64F)};
    dc::homography::data homography;
    homography.target_roi = {0, 0, 4, 4};
    homography.homographies = {(cv::Mat_<double>(3, 3) << 1, 0, c.shift0, 0, 1, 0, 0, 0, 1),
                               (cv::Mat_<double>(3, 3) << 1, 0, c.shift1, 0, 1, 0, 0, 0, 1)};
    dp::DelvaneLutBuilder builder(lens, homography);
    const auto lut = builder.buildLut(dc::offsets(), dispersion);
    EXPECT_EQ(builder.get_sensor_size(), cv::Size(8, 4));
    const auto& r = record(lut, c.x, 1, 0);
    EXPECT_EQ(r.x0, c.expected.x0);
    EXPECT_EQ(r.y0, c.expected.y0);
    EXPECT_EQ(r.w0, c.expected.w0);
    EXPECT_EQ(r.x1, c.expected.x1);
    EXPECT_EQ(r.y1, c.expected.y1);
    EXPECT_EQ(r.w1, c.expected.w1);
}

constexpr float inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Lut, LutEdge,
    ::testing::Values(
        EdgeCase{"both_on_the_frame", 0.0, 0.0, 550, 500.0F, 600.0F, 3, {3, 1, 0.5F, 7, 1, 0.5F}},
        EdgeCase{"weight_a_a_quarter", 0.0, 0.0, 575, 500.0F, 600.0F, 3, {3, 1, 0.25F, 7, 1, 0.75F}},
        // Half a pixel before the sensor's width is on it; the width itself is not.
        EdgeCase{"half_a_pixel_before_the_edge", 0.0, -0.5, 550, 500.0F, 600.0F, 3, {3, 1, 0.5F, 7.5F, 1, 0.5F}},
        EdgeCase{"sample_1_off_gives_w0_1", 0.0, -1.0, 575, 500.0F, 600.0F, 3, {3, 1, 1.0F, 0, 0, 0}},
        EdgeCase{"sample_0_off_gives_w1_1", -5.0, 0.0, 525, 500.0F, 600.0F, 3, {0, 0, 0, 7, 1, 1.0F}},
        EdgeCase{"both_off", -5.0, -1.0, 550, 500.0F, 600.0F, 3, {0, 0, 0, 0, 0, 0}},
        // No channel sees 550 nm: channel 0 twice with infinite weights, or nothing when it is off the frame.
        EdgeCase{"no_candidate_on_the_frame", 0.0, 0.0, 550, 0.5F, 0.5F, 3, {3, 1, -inf, 3, 1, inf}},
        EdgeCase{"no_candidate_off_the_frame", -5.0, 0.0, 550, 0.5F, 0.5F, 3, {0, 0, 0, 0, 0, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the whole table of a small camera

class LensTable : public ::testing::Test {
protected:
    LensTable()
        : parameters_(synth::rectangular_delvane_parameters()), records_(synth::make_delvane_records(parameters_)),
          lens_(records_.lens), homography_(records_.homography),
          dispersion_(records_.dispersion, homography_, lens_,
                      std::make_shared<std::vector<unsigned>>(synth::wavelengths(parameters_)),
                      records_.channel_offsets)
    {
    }

    dc::offsets factory() const { return {records_.channel_offsets, std::nullopt, 1.0, true, std::nullopt, 1000.0}; }

    synth::DelvaneParameters parameters_;
    synth::DelvaneRecords records_;
    dc::lensCalib lens_;
    dc::homography homography_;
    dc::dispersion dispersion_;
};

// Flat channels: each sample lies on a whole pixel of its channel's region, so every voxel is exactly
// w_a * v_a + w_b * v_b in single precision, and the weights are the dispersion table's.
TEST_F(LensTable, FlatChannelsGiveTheWeightedSumExactly)
{
    dp::DelvaneLutBuilder builder(records_.lens, records_.homography);
    const auto lut = builder.buildLut(factory(), dispersion_);
    ASSERT_EQ(lut->getColumns(), 16u);
    ASSERT_EQ(lut->getRows(), 12u);
    ASSERT_EQ(lut->getChannels(), 8u);
    EXPECT_EQ(builder.get_sensor_size(), cv::Size(64, 48));
    const auto table = dispersion_.getDispersionLut(records_.channel_offsets, homography_, lens_, 1.0);
    const std::vector<unsigned> values{300, 1000, 1700, 2400};
    synth::RawFrameOptions options;
    options.channel_values = values;
    const cv::Mat frame = synth::make_raw_frame(parameters_, options);
    const auto cube = dp::test::as_mat(
        dp::CpuLutProcessor()
            .process(frozen(frame), lut->freeze(), factory(), dc::ProcessingDataType::Float, std::nullopt)
            .cube);
    const std::vector<double> as_double(values.begin(), values.end());
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            for (int k = 0; k < 8; ++k) {
                const auto& d = table[(static_cast<std::size_t>(y) * 16 + x) * 8 + k];
                const auto w = static_cast<float>(d.weight_a);
                const float expected = w * static_cast<float>(values[static_cast<std::size_t>(d.channel_a)]) +
                                       (1.0F - w) * static_cast<float>(values[static_cast<std::size_t>(d.channel_b)]);
                const float voxel = cube.ptr<float>(y)[x * 8 + k];
                EXPECT_EQ(voxel, expected) << x << "," << y << "," << k;
                EXPECT_NEAR(voxel, synth::expected_voxel(parameters_, as_double, x, y, static_cast<std::size_t>(k)),
                            1e-3);
                // Each sample on a whole pixel of its own channel's region.
                const auto& r = record(lut, x, y, k);
                EXPECT_TRUE(lens_.get_rois()[static_cast<std::size_t>(d.channel_a)].contains(cv::Point(r.x0, r.y0)));
                EXPECT_EQ(r.x0, std::floor(r.x0));
            }
        }
    }
}

// A lens that distorts, tilted homographies, offsets off the pixel grid and a zoom: every record is the rule's,
// bit for bit: both samples traced back one by one, their place on the sensor, the dispersion table's weights.
struct VoxelRuleCase {
    const char* name;
    float shift;  // added to the offsets, more for each channel; NaN: no offsets
    double zoom;
};

class LensTableRule : public LensTable, public ::testing::WithParamInterface<VoxelRuleCase> {};

TEST_P(LensTableRule, EveryRecordFollowsTheVoxelRule)
{
    auto lens = records_.lens;
    auto homography = records_.homography;
    for (std::size_t c = 0; c < lens.roi.size(); ++c) {
        const double i = static_cast<double>(c);
        lens.distcoeff[c] = (cv::Mat_<double>(1, 5) << -0.05 - 0.01 * i, 0.012, 0.0011 * i, -0.0007, 0.002);
        cv::Mat camera = lens.intrinsics[c].clone();
        camera.at<double>(0, 0) = 30.0 + i;
        camera.at<double>(1, 1) = 28.0 - i;
        lens.intrinsics[c] = camera;
        cv::Mat h = homography.homographies[c].clone();
        h.at<double>(0, 1) += 0.013 * i;
        h.at<double>(1, 0) -= 0.011 * i;
        h.at<double>(0, 2) += 0.37;
        h.at<double>(1, 2) -= 0.21;
        homography.homographies[c] = h;
    }
    const auto& c = GetParam();
    std::optional<std::vector<cv::Point2f>> offsets;
    if (!std::isnan(c.shift)) {
        offsets = *records_.channel_offsets;
        for (std::size_t i = 0; i < offsets->size(); ++i)
            (*offsets)[i] += cv::Point2f(c.shift * static_cast<float>(i + 1), -0.5F * c.shift * static_cast<float>(i));
    }
    const dc::lensCalib lens_model(lens);
    const dc::homography homography_model(homography);
    const dc::dispersion dispersion(records_.dispersion, homography_model, lens_model,
                                    std::make_shared<std::vector<unsigned>>(synth::wavelengths(parameters_)), offsets);
    dp::DelvaneLutBuilder builder(lens, homography);
    const auto lut = builder.buildLut(dc::offsets(offsets, std::nullopt, c.zoom, false, std::nullopt, 900.0),
                                      dispersion);
    const auto table = dispersion.getDispersionLut(offsets, homography_model, lens_model, c.zoom);
    const auto channels = dp::detail::channel_geometry(lens_model, homography,
                                                       offsets ? *offsets : std::vector<cv::Point2f>(lens.roi.size()));
    const cv::Size sensor = builder.get_sensor_size();
    ASSERT_EQ(sensor, parameters_.sensor);
    const auto on_sensor = [&](cv::Point2f p) {
        return p.x >= 0.0F && p.x < static_cast<float>(sensor.width) && p.y >= 0.0F &&
               p.y < static_cast<float>(sensor.height);
    };
    int partly_off = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            for (int k = 0; k < 8; ++k) {
                const auto& d = table[(static_cast<std::size_t>(y) * 16 + x) * 8 + k];
                const cv::Point2f p0 = dp::detail::sample_position(channels[static_cast<std::size_t>(d.channel_a)],
                                                                   homography.target_roi, c.zoom, x, y, false);
                const cv::Point2f p1 = dp::detail::sample_position(channels[static_cast<std::size_t>(d.channel_b)],
                                                                   homography.target_roi, c.zoom, x, y, true);
                const auto w = static_cast<float>(d.weight_a);
                dc::lut_data_t expected{};
                if (on_sensor(p0) && on_sensor(p1))
                    expected = {p0.x, p0.y, w, p1.x, p1.y, 1.0F - w};
                else if (on_sensor(p0))
                    expected = {p0.x, p0.y, 1.0F, 0.0F, 0.0F, 0.0F};
                else if (on_sensor(p1))
                    expected = {0.0F, 0.0F, 0.0F, p1.x, p1.y, 1.0F};
                partly_off += on_sensor(p0) && on_sensor(p1) ? 0 : 1;
                const auto& r = record(lut, x, y, k);
                ASSERT_EQ(std::memcmp(&r, &expected, sizeof r), 0) << x << "," << y << "," << k;
            }
        }
    }
    EXPECT_LT(partly_off, 12 * 16 * 8);
}

INSTANTIATE_TEST_SUITE_P(Lut, LensTableRule,
                         ::testing::Values(VoxelRuleCase{"factory_offsets", 0.0F, 1.0},
                                           VoxelRuleCase{"offsets_off_the_grid_zoom_in", 0.3F, 1.07},
                                           VoxelRuleCase{"offsets_off_the_grid_zoom_out", -0.61F, 0.93},
                                           VoxelRuleCase{"infinity", std::numeric_limits<float>::quiet_NaN(), 1.0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LensTable, RecordsItsOffsetsOnlyWhenComplete)
{
    dp::DelvaneLutBuilder builder(records_.lens, records_.homography);
    builder.buildLut(factory(), dispersion_);
    auto near = *records_.channel_offsets;
    near[1].x += 0.0005F;
    const dc::offsets near_offsets(near, std::nullopt, 1.0, false, std::nullopt, 500.0);
    EXPECT_FALSE(builder.rebuildNeeded(near_offsets, dispersion_));  // within the tolerance, distance ignored
    const dc::dispersion other(records_.dispersion, homography_, lens_, 500, 640, 20, 8, std::nullopt);
    EXPECT_FALSE(builder.rebuildNeeded(factory(), other));  // another dispersion model alone does not either
    auto short_list = *records_.channel_offsets;
    short_list.pop_back();
    const dc::offsets short_offsets(short_list, std::nullopt, 1.0, false, std::nullopt, 500.0);
    EXPECT_TRUE(builder.rebuildNeeded(short_offsets, dispersion_));
    EXPECT_THROW(builder.buildLut(short_offsets, dispersion_), halvex::common::exception_corrupted_calibration);
    EXPECT_TRUE(builder.rebuildNeeded(short_offsets, dispersion_));  // a failed build records nothing
    EXPECT_FALSE(builder.rebuildNeeded(factory(), dispersion_));
}

// A builder keeps its lens model from one table to the next: a later table is the one a new builder makes.
TEST_F(LensTable, LaterTablesAreThoseOfANewBuilder)
{
    dp::DelvaneLutBuilder kept(records_.lens, records_.homography);
    kept.buildLut(factory(), dispersion_);
    auto shifted = *records_.channel_offsets;
    for (auto& offset : shifted)
        offset += cv::Point2f(0.37F, -0.21F);
    const dc::offsets moved(shifted, std::nullopt, 1.04, false, std::nullopt, 900.0);
    const auto later = kept.buildLut(moved, dispersion_);
    const auto fresh = dp::DelvaneLutBuilder(records_.lens, records_.homography).buildLut(moved, dispersion_);
    ASSERT_EQ(later->memory()->get_size(), fresh->memory()->get_size());
    EXPECT_EQ(std::memcmp(later->memory()->get_const(), fresh->memory()->get_const(), later->memory()->get_size()), 0);
}

struct RecordBreak {
    const char* name;
    std::function<void(dc::lensCalib::data&, dc::homography::data&)> spoil;
};

class LensTableRefuses : public LensTable, public ::testing::WithParamInterface<RecordBreak> {};

TEST_P(LensTableRefuses, BeforeAnyWork)
{
    auto lens = records_.lens;
    auto homography = records_.homography;
    GetParam().spoil(lens, homography);
    dp::DelvaneLutBuilder builder(lens, homography);
    EXPECT_THROW(builder.buildLut(factory(), dispersion_), halvex::common::exception_corrupted_calibration);
    // Nothing of a refused record is kept for the next build.
    EXPECT_THROW(builder.buildLut(factory(), dispersion_), halvex::common::exception_corrupted_calibration);
}

INSTANTIATE_TEST_SUITE_P(
    Lut, LensTableRefuses,
    ::testing::Values(
        RecordBreak{"three_homographies_for_four_channels",
                    [](auto&, dc::homography::data& h) { h.homographies.pop_back(); }},
        RecordBreak{"integer_homography",
                    [](auto&, dc::homography::data& h) { h.homographies[2] = cv::Mat::eye(3, 3, CV_32S); }},
        RecordBreak{"two_by_two_camera_matrix",
                    [](dc::lensCalib::data& l, auto&) { l.intrinsics[1] = cv::Mat::eye(2, 2, CV_64F); }},
        RecordBreak{"regions_without_lens_positions", [](dc::lensCalib::data& l, auto&) { l.u.pop_back(); }}),
    [](const auto& row) { return std::string(row.param.name); });

// A dispersion table that names a channel the lens record does not have: the failure inside the parallel rows
// reaches the caller as an exception, and the process goes on.
TEST(LensTableRows, FailureInsideTheRowsReachesTheCaller)
{
    dc::dispersion::data parameters;
    parameters.mapMode = 1;
    parameters.sensitivityData = cv::Mat::zeros(4, 8, CV_32F);
    const std::vector<dc::projected_channel> maps{{cv::Mat(4, 4, CV_32F, cv::Scalar(500.0F)), 0},
                                                  {cv::Mat(4, 4, CV_32F, cv::Scalar(550.0F)), 1},
                                                  {cv::Mat(4, 4, CV_32F, cv::Scalar(600.0F)), 2}};
    dc::dispersion dispersion(parameters, maps, std::make_shared<std::vector<unsigned>>(1, 580), std::nullopt);
    dispersion.preCalcDispersionCache(std::nullopt, maps);  // names channels 1 and 2
    dc::lensCalib::data lens;
    lens.u = {0, 1};
    lens.v = {0, 0};
    lens.roi = {{0, 0, 4, 4}, {4, 0, 4, 4}};
    dc::homography::data homography;
    homography.target_roi = {0, 0, 4, 4};
    homography.homographies = {cv::Mat::eye(3, 3, CV_64F), cv::Mat::eye(3, 3, CV_64F)};
    dp::DelvaneLutBuilder builder(lens, homography);
    EXPECT_THROW(builder.buildLut(dc::offsets(), dispersion), halvex::common::exception_corrupted_calibration);
    EXPECT_EQ(builder.get_sensor_size(), cv::Size());
}

TEST(SensitivityDataInterpolate, Bilinear)
{
    const cv::Mat m = (cv::Mat_<float>(2, 3) << 500, 510, 520, 540, 550, 560);
    EXPECT_FLOAT_EQ(dp::sensitivityDataInterpolate(m, 0.0F, 0.0F), 500.0F);
    EXPECT_FLOAT_EQ(dp::sensitivityDataInterpolate(m, 0.5F, 0.0F), 505.0F);
    EXPECT_FLOAT_EQ(dp::sensitivityDataInterpolate(m, 1.25F, 0.5F), 532.5F);
}
}  // namespace
