// The lattice table: triangle meshes drawn onto the target plane, and the mix of the two channels whose centre
// wavelengths enclose each cube wavelength.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/delvane_processing/cpu_lut_processor.hpp>
#include <halvex/delvane_processing/lut_builder.hpp>

#include "delvane_synth.hpp"
#include "lut_test_support.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace synth = halvex::tools::synth;

// The settings are read once per process; each test is a process of its own.
void set(const char* key, const char* value)
{
    halvex::common::settings_file::instance("").force_property(key, value);
}

// The small camera with its lattice: each channel's mesh is two triangles that carry the target plane onto the
// channel's region, shifted as its homography shifts.
class SynthLattice : public ::testing::Test {
protected:
    SynthLattice()
    {
        parameters_.lattice = true;
        parameters_.map_mode = 1;  // the map is there from the start
        records_ = synth::make_delvane_records(parameters_);
    }

    std::shared_ptr<dc::lut_table> build() const
    {
        const dc::lensCalib lens(records_.lens);
        const dc::homography homography(records_.homography);
        const dc::dispersion dispersion(records_.dispersion, homography, lens, 500, 640, 20, 8, std::nullopt);
        dp::DelvaneLutBuilder builder(*records_.lattice);
        auto lut = builder.buildLut(dc::offsets(), dispersion);
        EXPECT_EQ(builder.get_sensor_size(), cv::Size(64, 48));
        return lut;
    }

    // Where channel c sees target pixel (x, y).
    cv::Point2f sensor_point(std::size_t c, int x, int y) const
    {
        const auto& channel = records_.lattice->channels[c];
        const cv::Point2f shift = channel.meshVertices[0].roi_point - channel.meshVertices[0].target_point;
        return {static_cast<float>(channel.roi.x + x) + shift.x, static_cast<float>(channel.roi.y + y) + shift.y};
    }

    synth::DelvaneParameters parameters_ = synth::rectangular_delvane_parameters();
    synth::DelvaneRecords records_;
};

TEST_F(SynthLattice, WithoutDispersionEachChannelIsItsMesh)
{
    set("lattice_with_dispersion", "false");
    const auto lut = build();
    ASSERT_EQ(lut->getChannels(), 4u);
    ASSERT_EQ(lut->getColumns(), 16u);
    ASSERT_EQ(lut->getRows(), 12u);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            for (std::size_t c = 0; c < 4; ++c) {
                const auto& r = lut->at(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), c);
                const cv::Point2f expected = sensor_point(c, x, y);
                EXPECT_FLOAT_EQ(r.x0, expected.x) << x << "," << y << "," << c;
                EXPECT_FLOAT_EQ(r.y0, expected.y) << x << "," << y << "," << c;
                EXPECT_EQ(r.w0, 1.0F);
                EXPECT_EQ(r.w1, 0.0F);
            }
        }
    }
    // Applied to flat channels, cube channel c is channel c's value everywhere.
    synth::RawFrameOptions options;
    options.channel_values = {300, 1000, 1700, 2400};
    const cv::Mat cube = dp::test::as_mat(dp::CpuLutProcessor()
                                              .process(dp::test::frozen(synth::make_raw_frame(parameters_, options)),
                                                       lut->freeze(), dc::offsets(), dc::ProcessingDataType::UInt16,
                                                       std::nullopt)
                                              .cube);
    for (int c = 0; c < 4; ++c) {
        cv::Mat plane;
        cv::extractChannel(cube, plane, c);
        EXPECT_EQ(cv::countNonZero(plane != options.channel_values[static_cast<std::size_t>(c)]), 0) << c;
    }
}

TEST_F(SynthLattice, ShownTrianglesKeepTheirEdgesEmpty)
{
    set("lattice_with_dispersion", "false");
    set("lattice_show_triangles", "true");
    const auto lut = build();
    const auto w0 = [&](int x, int y) {
        return lut->at(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0).w0;
    };
    EXPECT_EQ(w0(0, 5), 0.0F);   // on the left edge of the mesh
    EXPECT_EQ(w0(8, 6), 0.0F);   // on the diagonal the two triangles share
    EXPECT_EQ(w0(9, 5), 0.0F);   // a fifth of a pixel from it
    EXPECT_EQ(w0(5, 3), 1.0F);   // well inside the first triangle
    EXPECT_EQ(w0(12, 9), 1.0F);  // well inside the second
}

TEST_F(SynthLattice, WithoutShownTrianglesTheEdgesAreDrawn)
{
    set("lattice_with_dispersion", "false");
    const auto lut = build();
    for (const cv::Point p : {cv::Point(0, 5), cv::Point(8, 6), cv::Point(9, 5), cv::Point(15, 11)})
        EXPECT_EQ(lut->at(static_cast<std::uint64_t>(p.x), static_cast<std::uint64_t>(p.y), 0).w0, 1.0F) << p;
}

TEST_F(SynthLattice, TriangleVertexOutsideItsListIsRefused)
{
    records_.lattice->channels[2].meshTriangles[1][2] = 4;  // four vertices: 0 to 3
    EXPECT_THROW(build(), halvex::common::exception_corrupted_calibration);
    records_.lattice->channels[2].meshTriangles[1][2] = -1;
    EXPECT_THROW(build(), halvex::common::exception_corrupted_calibration);
}

// Two channels on an 8 x 4 sensor, each region 4 x 4, whose meshes carry the 2 x 2 target onto their regions shifted
// by (1, 1); the map gives each region one centre wavelength.
struct MixCase {
    const char* name;
    float map1;  // centre wavelength of channel 1's region; channel 0's is 500
    dc::lut_data_t expected;
};

class LatticeMix : public ::testing::TestWithParam<MixCase> {};

dc::latticeCalib::data two_channel_lattice()
{
    dc::latticeCalib::data lattice;
    lattice.target_roi = {2, 2};
    for (int c = 0; c < 2; ++c) {
        dc::latticeCalib::ChannelData channel;
        channel.roi = {4 * c, 0, 4, 4};
        for (const cv::Point2f corner : {cv::Point2f(0, 0), cv::Point2f(2, 0), cv::Point2f(0, 2), cv::Point2f(2, 2)})
            channel.meshVertices.push_back({corner, corner + cv::Point2f(1, 1)});
        channel.meshTriangles = {cv::Vec3i(0, 1, 2), cv::Vec3i(1, 3, 2)};
        lattice.channels.push_back(channel);
    }
    return lattice;
}

TEST_P(LatticeMix, AtFiveHundredTwentyNanometres)
{
    dc::dispersion::data parameters;
    parameters.mapMode = 1;
    parameters.sensitivityData = cv::Mat(4, 8, CV_32F, cv::Scalar(500.0F));
    parameters.sensitivityData(cv::Rect(4, 0, 4, 4)).setTo(cv::Scalar(GetParam().map1));
    const std::vector<dc::projected_channel> maps{{cv::Mat::zeros(2, 2, CV_32F), 0}};
    const dc::dispersion dispersion(parameters, maps, std::make_shared<std::vector<unsigned>>(1, 520), std::nullopt);
    dp::DelvaneLutBuilder builder(two_channel_lattice());
    const auto lut = builder.buildLut(dc::offsets(), dispersion);
    ASSERT_EQ(lut->getChannels(), 1u);
    const auto& r = lut->at(1, 0, 0);
    const auto& e = GetParam().expected;
    EXPECT_FLOAT_EQ(r.x0, e.x0);
    EXPECT_FLOAT_EQ(r.y0, e.y0);
    EXPECT_FLOAT_EQ(r.w0, e.w0);
    EXPECT_FLOAT_EQ(r.x1, e.x1);
    EXPECT_FLOAT_EQ(r.y1, e.y1);
    EXPECT_FLOAT_EQ(r.w1, e.w1);
}

INSTANTIATE_TEST_SUITE_P(
    Lut, LatticeMix,
    ::testing::Values(
        // 520 lies 0.4 of the way from 500 to 550: the upper channel first, with 0.4, the lower second, with 0.6.
        MixCase{"between_500_and_550", 550.0F, {6, 1, 0.4F, 2, 1, 0.6F}},
        // A channel exactly at 520 is lower and upper at once: its full weight, the other's 0.
        MixCase{"one_exactly_at_lambda", 520.0F, {6, 1, 1.0F, 6, 1, 0.0F}},
        MixCase{"both_below", 510.0F, {0, 0, 0, 6, 1, 1.0F}},
        MixCase{"between_500_and_530", 530.0F, {6, 1, 0.6666667F, 2, 1, 0.3333333F}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LatticeMix, EmptyMapLeavesEveryRecordEmpty)
{
    dc::dispersion::data parameters;
    parameters.mapMode = 2;  // derived only when a dispersion table is computed
    const std::vector<dc::projected_channel> maps{{cv::Mat::zeros(2, 2, CV_32F), 0}};
    const dc::dispersion dispersion(parameters, maps, std::make_shared<std::vector<unsigned>>(1, 520), std::nullopt);
    dp::DelvaneLutBuilder builder(two_channel_lattice());
    const auto lut = builder.buildLut(dc::offsets(), dispersion);
    EXPECT_EQ(builder.get_sensor_size(), cv::Size(0, 0));
    const auto* records = static_cast<const dc::lut_data_t*>(lut->get_const_anonymous());
    for (std::uint64_t i = 0; i < lut->length(); ++i)
        EXPECT_EQ(records[i].w0 + records[i].w1, 0.0F) << i;
}
}  // namespace
