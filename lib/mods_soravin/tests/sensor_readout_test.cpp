/*
 * Checks how spectra are sampled from a frame along assigned segments and combined into a cube.
 * Construction matches grid positions with nearby segments through a distance criterion; spectra()
 * then reads one segment, and cubalize() forms weighted sums of segment spectra for the grid
 * positions. Most cases use a one-position layout and a linear table, so an expected channel
 * follows directly from frame coordinates. The criterion and the bilinear sampler are also tested
 * on their own, as are rotated extents and the inputs that construction refuses.
 */
#include <halvex/soravin_common/sensor_readout.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/test/recording_sink.hpp>

#include "readout_fixtures.hpp"

namespace {
namespace sr = halvex::soravin_common::sensor_readout;
using halvex::soravin_common::assigned_pixel::asspix_calib;
using halvex::soravin_common::utility::data_size;
using halvex::soravin_common::utility::sensor_orientation;
using Point = cv::Point_<double>;
using Readout = sr::sensor_readout<unsigned short>;

// A row is start x, start y, end x, end y and an optional dispersion scale, 1.0 when left out.
// Lines and scales are pushed together so that they stay parallel by index.
asspix_calib segments(const std::vector<std::vector<double>>& rows)
{
    asspix_calib table;
    for (const auto& row : rows) {
        table.lines.push_back({{row[0], row[1]}, {row[2], row[3]}});
        table.dispersion_scales.push_back(row.size() > 4 ? row[4] : 1.0);
    }
    return table;
}

// Every segment a neighbour, each with the same weight.
sr::distance_criterion equal_weights(double weight)
{
    // Accepting any distance removes the distance limit only; calculate_weights() still drops
    // segments that leave the extent. The weights are not normalised, so with two segments at 1.0
    // the sum is twice the value.
    sr::distance_criterion criterion;
    criterion.distance = [](const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); };
    criterion.accept = [](double) { return true; };
    criterion.weighting = [weight](sr::distance_criterion::neighbours list) {
        for (auto& entry : list) {
            entry.second = weight;
        }
        return list;
    };
    return criterion;
}

Readout one_pixel_readout(asspix_calib table, sr::distance_criterion criterion, data_size extent,
                          sensor_orientation orientation = {})
{
    // The table has offsets 0 to 124, so at scale 1.0 channel i of a horizontal segment is read i
    // pixels from its start. 125 rows is also the shortest length these tests show being accepted.
    return Readout(soravin_test::linear_table(125), std::move(table), sr::sensor_layout(1, 1, 0, 0, 1.0),
                   std::move(criterion), extent, orientation, 0.0);
}

TEST(SensorReadoutSpectra, HorizontalSegmentAveragesRowsAcross)
{
    const auto value = [](std::uint32_t x, std::uint32_t y) {
        return static_cast<unsigned short>((x * 37 + y * y * 11) % 4001);
    };
    const auto frame = soravin_test::make_frame(256, 40, value);
    const auto readout = one_pixel_readout(segments({{10, 20, 200, 20}}), equal_weights(1.0), {256, 40, 1});
    // The list {-1, 0, 1} holds offsets across the segment. For this horizontal one they select
    // rows 19, 20 and 21, which are averaged for each wavelength.
    const auto result = readout.spectra(frame, {10, 20, 200, 20, 1.0, 0.0}, {-1, 0, 1});
    ASSERT_EQ(result.spectrum.size(), 125U);
    EXPECT_EQ(result.overillumination, 0);
    for (std::uint32_t i = 0; i < 125; ++i) {
        // The integer division matches the readout, which drops the fraction of the mean. The
        // pattern stays at or below 4000, so the sum of three cannot overflow.
        const unsigned sum = value(10 + i, 19) + value(10 + i, 20) + value(10 + i, 21);
        ASSERT_EQ(result.spectrum[i], sum / 3) << "wavelength " << i;
    }
}

TEST(SensorReadoutSpectra, TruncatesMean)
{
    const auto frame = soravin_test::make_frame(
        256, 40, [](std::uint32_t, std::uint32_t y) { return static_cast<unsigned short>(y == 21 ? 11 : 10); });
    const auto readout = one_pixel_readout(segments({{10, 20, 200, 20}}), equal_weights(1.0), {256, 40, 1});
    // Rows 19 to 21 hold 10, 10 and 11, so the mean 31 / 3 is stored as 10.
    const auto result = readout.spectra(frame, {10, 20, 200, 20, 1.0, 0.0}, {-1, 0, 1});
    EXPECT_EQ(result.spectrum[0], 10);
    // With no offsets there is nothing to average, and the call throws instead of returning zeros.
    EXPECT_THROW(readout.spectra(frame, {10, 20, 200, 20, 1.0, 0.0}, {}), halvex::common::exception_invalid_argument);
}

struct SumCase {
    const char* name;
    unsigned short value;
    double weight;
    unsigned short expected;
};

class SensorReadoutSums : public ::testing::TestWithParam<SumCase> {};

// Two segments contribute to the single cube pixel. For 7 at weight 0.5 each product 3.5 becomes 3
// before adding, so the result is 6 and not 7. For 40000 at weight 1.0 the sum 80000 wraps at
// 65536 to 14464; it is not held at the maximum.
TEST_P(SensorReadoutSums, TruncatesEachProductThenWraps)
{
    const auto frame = soravin_test::make_frame(256, 40, [](auto, auto) { return GetParam().value; });
    const auto readout = one_pixel_readout(segments({{10, 10, 200, 10}, {10, 30, 200, 30}}),
                                           equal_weights(GetParam().weight), {256, 40, 1});
    const auto [cube, info] = readout.cubalize(frame, {-1, 0, 1});
    ASSERT_EQ(cube->getRows(), 1U);
    ASSERT_EQ(cube->getColumns(), 1U);
    ASSERT_EQ(cube->getChannels(), 125U);
    const cv::Mat values = cube->to_mat_const();
    // The channels of one pixel lie next to each other in memory, so the first 125 values are its
    // whole spectrum.
    for (int c = 0; c < 125; ++c) {
        ASSERT_EQ(values.ptr<unsigned short>()[c], GetParam().expected) << "channel " << c;
    }
    EXPECT_EQ(info->to_mat_const().ptr<unsigned short>()[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SensorReadoutSums,
                         ::testing::Values(SumCase{"halves_of_seven", 7, 0.5, 6},
                                           SumCase{"wrap_around", 40000, 1.0, 14464}),
                         [](const auto& row) { return std::string(row.param.name); });

struct SampleCase {
    const char* name;
    double x, y;
    unsigned short expected;
};

class AntialiasedSample : public ::testing::TestWithParam<SampleCase> {};

// At (1.5, 1) the neighbours 107 and 207 give 157. At (3.25, 1) there is no column 4 to blend
// with, so the last column's 307 is returned. At (0, 0.5) the blend 3.5 is cut to 3.
TEST_P(AntialiasedSample, ReadsBilinear)
{
    // v(x, y) = 100 x + 7 y on 4 x 3.
    const auto frame = soravin_test::make_frame(
        4, 3, [](std::uint32_t x, std::uint32_t y) { return static_cast<unsigned short>(100 * x + 7 * y); });
    EXPECT_EQ(sr::generic_data_at_antialiased<unsigned short>(frame, GetParam().x, GetParam().y, 4, 3),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AntialiasedSample,
                         ::testing::Values(SampleCase{"integer", 1, 1, 107}, SampleCase{"half_column", 1.5, 1, 157},
                                           SampleCase{"beyond_last_column", 3.25, 1, 307},
                                           SampleCase{"last_row", 2, 2, 214}, SampleCase{"half_row", 0, 0.5, 3}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(AntialiasedSample, RefusesExtentLargerThanFrame)
{
    const auto frame = soravin_test::make_frame(4, 3, [](auto, auto) { return 1; });
    // An extent of 5 columns on a frame of 4 would allow reads past the row, so it is refused even
    // though (0, 0) itself is inside.
    EXPECT_THROW(sr::generic_data_at_antialiased<unsigned short>(frame, 0, 0, 5, 3),
                 halvex::common::exception_invalid_argument);
}

TEST(LegacyCriterion, ExchangesAxesAndMovesByOffset)
{
    const auto criterion = sr::distance_criterion::get_legacy_criterion(3.0, 1.0);
    // The grid position has its axes exchanged and is then moved by -1 on both: (10, 20) becomes
    // (19, 9). The end (15, 6) is then 4 and 3 away, a distance of 5.
    EXPECT_DOUBLE_EQ(criterion.distance({10, 20}, {19, 9}), 0.0);
    EXPECT_DOUBLE_EQ(criterion.distance({10, 20}, {15, 6}), 5.0);
    EXPECT_TRUE(criterion.accept(2.999));
    // The limit itself is excluded, so a limit of 0 accepts nothing; the test for positions
    // without neighbours relies on this.
    EXPECT_FALSE(criterion.accept(3.0));
    // Weights are inverse distances divided by their sum: 1, 1/2 and 1/4 add up to 7/4, giving
    // 4/7, 2/7 and 1/7. The input order is kept and no sorting happens at this step.
    const auto weights = criterion.weighting({{7, 1.0}, {3, 2.0}, {5, 4.0}});
    ASSERT_EQ(weights.size(), 3U);
    EXPECT_EQ(weights[0].first, 7U);
    EXPECT_EQ(weights[1].first, 3U);
    EXPECT_EQ(weights[2].first, 5U);
    EXPECT_DOUBLE_EQ(weights[0].second, 4.0 / 7.0);
    EXPECT_DOUBLE_EQ(weights[1].second, 2.0 / 7.0);
    EXPECT_DOUBLE_EQ(weights[2].second, 1.0 / 7.0);
    EXPECT_TRUE(criterion.weighting({}).empty());
}

TEST(LegacyCriterion, ZeroDistanceTakesWholeWeight)
{
    // End (19, 9) lies at distance 0 from grid position (10, 20); the second segment's end at distance 2.
    const auto table = segments({{0, 0, 21, 9}, {0, 0, 19, 9}});
    const auto weights = sr::distance_criterion::get_legacy_criterion(10.0, 1.0).calculate_weights({10, 20}, table,
                                                                                                   {100, 100, 1});
    // An inverse distance cannot be formed for 0, so the exact match takes weight 1 and the other
    // segment is left out, although it is within the limit of 10.
    ASSERT_EQ(weights.size(), 1U);
    EXPECT_EQ(weights[0].first, 1U);
    EXPECT_EQ(weights[0].second, 1.0);
}

TEST(DistanceCriterion, KeepsSegmentsInsideExtentNearestFirst)
{
    auto criterion = equal_weights(1.0);
    // Returning the list unchanged makes calculate_weights() hand back raw distances, so selection
    // and order can be checked directly.
    criterion.weighting = [](sr::distance_criterion::neighbours list) { return list; };
    const auto table = segments({{0, 0, 100, 50},     // end on the width: kept, distance 50
                                 {0, 0, 100.001, 0},  // beyond the width
                                 {-0.5, 0, 10, 0},    // negative start
                                 {0, 0, 10, 50},      // end on the height: kept, distance 10
                                 {0, 0, 0, 50.001}});
    const auto weights = criterion.calculate_weights({0, 50}, table, {100, 50, 1});
    // The extent limits are inclusive, so ends at exactly 100 or 50 stay. From (0, 50) the kept
    // ends lie 10 and 100 away; the first member of an entry is the index in the table, hence 3
    // before 0.
    ASSERT_EQ(weights.size(), 2U);
    EXPECT_EQ(weights[0].first, 3U);
    EXPECT_DOUBLE_EQ(weights[0].second, 10.0);
    EXPECT_EQ(weights[1].first, 0U);
    EXPECT_DOUBLE_EQ(weights[1].second, 100.0);
}

TEST(SensorReadout, PositionWithoutNeighboursLogsAndReadsZero)
{
    // The sink has to exist before the readout is built, because the messages are logged during
    // construction: one for each of the four grid positions.
    halvex::test::scoped_recording_sink sink;
    const auto readout = Readout(soravin_test::linear_table(125), segments({{10, 20, 200, 20}}),
                                 sr::sensor_layout(2, 2, 0, 0, 1.0),
                                 sr::distance_criterion::get_legacy_criterion(0.0, 1.0), {256, 40, 1}, {}, 0.0);
    const auto errors = halvex::test::texts_at(sink, halvex::common::level::error);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Could not find asspix for grid coordinate"), 4);
    const auto frame = soravin_test::make_frame(256, 40, [](auto, auto) { return 500; });
    const auto [cube, info] = readout.cubalize(frame, {-1, 0, 1});
    ASSERT_EQ(cube->getRows(), 2U);
    ASSERT_EQ(cube->getColumns(), 2U);
    const cv::Mat values = cube->to_mat_const();
    const auto* data = values.ptr<unsigned short>();
    // Positions without neighbours do not make cubalize() fail; all 2 x 2 x 125 values are 0
    // although the frame holds 500 throughout.
    EXPECT_TRUE(std::all_of(data, data + 4 * 125, [](unsigned short v) { return v == 0; }));
}

TEST(SensorReadout, ClampsFollowRotatedExtent)
{
    // A quarter turn swaps width and height, and the clamps follow the turned size: the highest x
    // is 1024 - 1 and the highest y is 2048 - 1.
    const auto readout = one_pixel_readout(segments({}), equal_weights(1.0), {2048, 1024, 1}, {false, false, 1, true});
    EXPECT_EQ(readout.size().width, 1024U);
    EXPECT_EQ(readout.size().height, 2048U);
    EXPECT_EQ(readout.clamp_x().maximum(), 1023.0);
    EXPECT_EQ(readout.clamp_y().maximum(), 2047.0);
    EXPECT_EQ(readout.clamp_x().minimum(), 0.0);
}

TEST(SensorReadout, RotationSamplesTurnedFrame)
{
    // Rotation 2 reads (x, y) of the segment at (W - 1 - x, H - 1 - y) of the frame.
    const auto value = [](std::uint32_t x, std::uint32_t y) { return static_cast<unsigned short>(x * 13 + y * 1000); };
    const auto frame = soravin_test::make_frame(256, 40, value);
    const auto readout = one_pixel_readout(segments({{10, 20, 200, 20}}), equal_weights(1.0), {256, 40, 1},
                                           {false, false, 2, true});
    // A single offset of 0 takes one sample per wavelength, so no averaging hides a wrong
    // position. Channel 0 comes from raw pixel (245, 19), and later channels move left in the raw
    // frame.
    const auto result = readout.spectra(frame, {10, 20, 200, 20, 1.0, 0.0}, {0});
    for (std::uint32_t i = 0; i < 125; ++i) {
        ASSERT_EQ(result.spectrum[i], value(255 - 10 - i, 39 - 20)) << "wavelength " << i;
    }
}

struct RefusalCase {
    const char* name;
    std::size_t wavelengths;
    data_size extent;
};

class SensorReadoutRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SensorReadoutRefuses, AtConstruction)
{
    const auto build = [] {
        return Readout(soravin_test::linear_table(GetParam().wavelengths), segments({}),
                       sr::sensor_layout(1, 1, 0, 0, 1.0), equal_weights(1.0), GetParam().extent, {}, 0.0);
    };
    // A short table counts as broken calibration, while an extent of one pixel in either direction
    // is an invalid value. The extents of the latter cases come with a full 125-row table, so the
    // two causes do not mix.
    if (GetParam().wavelengths < 125) {
        EXPECT_THROW(build(), halvex::common::exception_corrupted_calibration);
    } else {
        EXPECT_THROW(build(), halvex::common::exception_invalid_value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SensorReadoutRefuses,
                         ::testing::Values(RefusalCase{"short_table", 124, {100, 100, 1}},
                                           RefusalCase{"width_of_one", 125, {1, 100, 1}},
                                           RefusalCase{"height_of_one", 125, {100, 1, 1}}),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace
