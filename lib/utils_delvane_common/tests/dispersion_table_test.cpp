// The dispersion table: the rule that picks two channels per voxel, the wavelength grid, the work split, and the
// map the filter model derives.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/test/recording_sink.hpp>

#include "dispersion_table.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace detail = halvex::delvane_common::detail;
using record_t = dc::dispersion::disp_look_up_t;

// ---- the table rule at one pixel

struct RuleCase {
    const char* name;
    std::vector<float> values;  // centre wavelength of each channel at the pixel
    // The single wavelength looked up, in the same unit as the channel values.
    unsigned lambda;
    // Index of the channel at or below the wavelength. When no channel lies on one side, both
    // indices name the same channel.
    std::int64_t channel_a;
    std::int64_t channel_b;
    // Share of channel_a; in the finite rows the two weights add up to 1.
    double weight_a;
    double weight_b;
};

class TableRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TableRule, PicksTheEnclosingChannels)
{
    const auto& c = GetParam();
    // Working memory that the caller passes in, so it can be reused from one pixel to the next.
    std::vector<detail::candidate> scratch;
    record_t record{};
    detail::fill_pixel_records(c.values, {c.lambda}, 77, &record, scratch);
    // 77 is an arbitrary pixel index; it must be copied into the record unchanged.
    EXPECT_EQ(record.pixel, 77u);
    EXPECT_EQ(record.channel_a, c.channel_a);
    EXPECT_EQ(record.channel_b, c.channel_b);
    // Exact comparison works because the finite weights are 0, 0.5 or 1. It is also needed for the
    // row without candidates: infinity equals itself, whereas a tolerance check would subtract
    // infinities and get NaN.
    EXPECT_EQ(record.weight_a, c.weight_a);
    EXPECT_EQ(record.weight_b, c.weight_b);
}

constexpr double inf = std::numeric_limits<double>::infinity();

// The lower channel gets the larger share the closer it is. For 510 between 500 and 520 both get
// 0.5; for 520 itself channel 1 is the lower one with weight 1 and channel 2 the upper one with
// weight 0. In the unordered row, 530 lies between 520 in channel 2 and 540 in channel 0, so the
// indices follow the values and not the channel order.
INSTANTIATE_TEST_SUITE_P(
    Dispersion, TableRule,
    ::testing::Values(RuleCase{"between_two", {500, 520, 540}, 510, 0, 1, 0.5, 0.5},
                      RuleCase{"equal_to_one_takes_the_next_above", {500, 520, 540}, 520, 1, 2, 1.0, 0.0},
                      RuleCase{"below_all", {500, 520, 540}, 480, 0, 0, 0.0, 1.0},
                      RuleCase{"above_all", {500, 520, 540}, 560, 2, 2, 1.0, 0.0},
                      RuleCase{"unordered_channels", {540, 500, 520}, 530, 2, 0, 0.5, 0.5},
                      // Ties: the highest channel of equal values is the lower one, the lowest is the upper one.
                      RuleCase{"tie_as_lower", {500, 520, 0.5F, 520}, 520, 3, 3, 1.0, 0.0},
                      RuleCase{"tie_as_upper", {500, 520, 0.5F, 520}, 510, 0, 1, 0.5, 0.5},
                      RuleCase{"half_a_nanometre_is_no_candidate", {0.5F, 600}, 550, 1, 1, 0.0, 1.0},
                      RuleCase{"no_candidate", {0.5F, 0.0F}, 550, 0, 0, -inf, inf}),
    [](const auto& row) { return std::string(row.param.name); });

// This plain test shares its suite name with the fixture above, but the parameterised rows run
// under the prefix Dispersion/, so the two do not clash.
TEST(TableRule, NoCandidateAtWavelengthZeroIsNotANumber)
{
    std::vector<detail::candidate> scratch;
    record_t record{};
    detail::fill_pixel_records({0.0F}, {0}, 0, &record, scratch);
    // NaN compares unequal to everything, itself included, so this case cannot be a row of the
    // table above and needs isnan.
    EXPECT_TRUE(std::isnan(record.weight_b));
    EXPECT_TRUE(std::isnan(record.weight_a));
}

TEST(TableRule, FillsEveryWavelengthOfThePixel)
{
    std::vector<detail::candidate> scratch;
    // The function writes through a bare pointer, one record per wavelength, so the buffer must
    // already have as many elements as the wavelength list.
    std::vector<record_t> records(4);
    detail::fill_pixel_records({500, 520, 540}, {510, 520, 480, 560}, 5, records.data(), scratch);
    // Records keep the order of the wavelength list, which is deliberately unsorted: 510, 520, 480
    // and 560 give records 0 to 3.
    EXPECT_EQ(records[0].channel_b, 1);
    EXPECT_EQ(records[1].channel_a, 1);
    EXPECT_EQ(records[2].weight_b, 1.0);
    EXPECT_EQ(records[3].channel_a, 2);
    for (const auto& r : records)
        EXPECT_EQ(r.pixel, 5u);
}

// ---- work split

struct RangeCase {
    const char* name;
    std::uint64_t width;
    unsigned threads;
    // Both ends of a range are inclusive.
    std::vector<detail::column_range> expected;
};

class ColumnRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ColumnRanges, CoverEveryColumnOnce)
{
    EXPECT_EQ(detail::column_ranges(GetParam().width, GetParam().threads), GetParam().expected);
}

// With inclusive ends, {0, 125} holds 126 columns. For width 1000, seven such ranges cover 882
// columns and the last takes the remaining 118, from 882 to 999. For width 100 the ranges hold 14
// columns and the last only 2. One column gives one range even with 8 threads, and width 0 gives
// none.
INSTANTIATE_TEST_SUITE_P(
    Dispersion, ColumnRanges,
    ::testing::Values(
        RangeCase{"width_1000_on_8",
                  1000,
                  8,
                  {{0, 125}, {126, 251}, {252, 377}, {378, 503}, {504, 629}, {630, 755}, {756, 881}, {882, 999}}},
        RangeCase{
            "width_100_on_8", 100, 8, {{0, 13}, {14, 27}, {28, 41}, {42, 55}, {56, 69}, {70, 83}, {84, 97}, {98, 99}}},
        RangeCase{"no_threads_reported_counts_as_one", 100, 0, {{0, 99}}}, RangeCase{"one_column", 1, 8, {{0, 0}}},
        RangeCase{"no_columns", 0, 8, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CorrectionBatches, FourHundredRecordsEach)
{
    using batches = std::vector<detail::record_batch>;
    // Unlike the column ranges, the end of a batch is exclusive: {0, 400} is followed by {400,
    // 800}. The last batch is short when the count is no multiple of 400, and no records give no
    // batch.
    EXPECT_EQ(detail::correction_batches(1000), (batches{{0, 400}, {400, 800}, {800, 1000}}));
    EXPECT_EQ(detail::correction_batches(250), (batches{{0, 250}}));
    EXPECT_EQ(detail::correction_batches(0), batches{});
}

// ---- wavelengths and size

TEST(DispersionModel, GridIgnoresItsEndAndTakesTheSizeFromTheImages)
{
    const std::vector<dc::projected_channel> channels{{cv::Mat::zeros(410, 410, CV_32F), 0}};
    // The arguments are start 450, end 100, step 4 and count 3. The end lies below the start and
    // still has no effect: start, step and count alone give 450, 454 and 458.
    const dc::dispersion grid(dc::dispersion::data{}, channels, 450, 100, 4, 3, std::nullopt);
    EXPECT_EQ(*grid.get_wavelengths(), (std::vector<unsigned>{450, 454, 458}));

    auto list = std::make_shared<std::vector<unsigned>>(101, 500U);
    const dc::dispersion model(dc::dispersion::data{}, channels, list, std::nullopt);
    // The order is width, height and number of wavelengths. The list holds 101 equal entries, and
    // the repeats still count.
    EXPECT_EQ(model.get_dispersion_correced_size(), std::make_tuple(410u, 410u, 101u));
    EXPECT_EQ(model.get_wavelengths(), list);  // shared, not copied
}

TEST(DispersionModel, RefusesANullListAndNoImages)
{
    const std::vector<dc::projected_channel> channels{{cv::Mat::zeros(2, 2, CV_32F), 0}};
    // Both errors surface in the constructor, so a model that exists has a wavelength list and at
    // least one image to take its size from.
    EXPECT_THROW(dc::dispersion(dc::dispersion::data{}, channels, nullptr, std::nullopt),
                 halvex::common::exception_invalid_argument);
    EXPECT_THROW(dc::dispersion(dc::dispersion::data{}, {}, 500, 600, 10, 3, std::nullopt),
                 halvex::common::exception_invalid_argument);
}

// ---- the map of the filter model

struct FilterCase {
    const char* name;
    // One region per channel; the test adds one filter, lens entry and homography for each.
    std::vector<cv::Rect> rois;
    double refractive_index;
    std::vector<std::pair<cv::Point, float>> expected;  // sensor pixel and its centre wavelength
};

class FilterModelMap : public ::testing::TestWithParam<FilterCase> {};

// A sensor of 4 x 3 pixels, normal incidence at (0, 0), pitch and focal length 1: at (1, 0) the ray leaves at 45
// degrees.
TEST_P(FilterModelMap, IsDerivedOnTheFirstTable)
{
    const auto& c = GetParam();
    dc::dispersion::data parameters;
    parameters.mapMode = 2;
    parameters.sensor_size = {4, 3};
    parameters.sensor_res = 1.0;
    parameters.focal_length = 1.0;
    dc::lensCalib::data lens_record;
    dc::homography::data homography_record;
    homography_record.target_roi = {0, 0, 4, 3};
    // The three records describe the same channels by index, so each pass appends one entry to
    // every per-channel list. The identity homography keeps sensor pixels where they are.
    for (std::size_t i = 0; i < c.rois.size(); ++i) {
        parameters.mid.push_back({0.0F, 0.0F});
        parameters.filter_wavelength.push_back(600.0);
        parameters.filter_index_of_refraction.push_back(c.refractive_index);
        lens_record.u.push_back(0);
        lens_record.v.push_back(0);
        lens_record.roi.push_back(c.rois[i]);
        homography_record.homographies.push_back(cv::Mat::eye(3, 3, CV_64F));
    }
    const dc::lensCalib lens(lens_record);
    const dc::homography homography_model(homography_record);
    dc::dispersion model(parameters, homography_model, lens, 500, 0, 10, 3, std::nullopt);
    // The constructor leaves the map empty; deriving it is the work of the first table calculation
    // below.
    EXPECT_TRUE(model.get_sensitivity_data().empty());
    // Only the invalid-state exception is tolerated. Any other one leaves the test and fails it.
    try {
        model.preCalcDispersionCache(std::nullopt, homography_model, lens);
    } catch (const halvex::common::exception_invalid_state&) {
        // an ROI beyond the sensor cannot be cut out of the map afterwards; the map is derived all the same
    }
    const cv::Mat map = model.get_sensitivity_data();
    // The size must be right before the loop below reads pixels, since at() does not check its
    // bounds in release builds.
    ASSERT_EQ(map.size(), cv::Size(4, 3));
    for (const auto& [pixel, wavelength] : c.expected)
        EXPECT_NEAR(map.at<float>(pixel), wavelength, 0.01) << pixel;
}

// The expected values follow 600 * sqrt(1 - (sin(angle) / index)^2). At (1, 0) the squared sine is
// 0.5, which gives 424.26 for index 1 and 561.25 for index 2. At (2, 1) the squared distance is 5,
// the squared sine 5/6 and the result 244.949. In the clipped row only columns 2 and 3 of rows 1
// and 2 are derived, so (1, 1) and (2, 0) stay zero.
INSTANTIATE_TEST_SUITE_P(
    Dispersion, FilterModelMap,
    ::testing::Values(FilterCase{"index_1", {{0, 0, 4, 3}}, 1.0, {{{0, 0}, 600.0F}, {{1, 0}, 424.26F}}},
                      FilterCase{"index_2", {{0, 0, 4, 3}}, 2.0, {{{0, 0}, 600.0F}, {{1, 0}, 561.25F}}},
                      // The ROI reaches two columns past the sensor: derived where it lies on it, zero elsewhere.
                      FilterCase{"roi_past_the_sensor_is_clipped",
                                 {{2, 1, 4, 3}},
                                 1.0,
                                 {{{1, 1}, 0.0F}, {{2, 0}, 0.0F}, {{2, 1}, 244.949F}, {{3, 2}, 160.357F}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FilterModelMap, ReportsProgressEveryTenthChannel)
{
    // The level is global and is not set back at the end of this test.
    halvex::set_global_loglevel(halvex::common::level::debug);
    dc::dispersion::data parameters;
    parameters.mapMode = 2;
    parameters.sensor_size = {20, 1};
    parameters.sensor_res = 1.0;
    parameters.focal_length = 100.0;
    dc::lensCalib::data lens_record;
    dc::homography::data homography_record;
    homography_record.target_roi = {0, 0, 1, 1};
    for (int n = 0; n < 20; ++n) {
        parameters.mid.push_back({static_cast<float>(n), 0.0F});
        parameters.filter_wavelength.push_back(600.0);
        parameters.filter_index_of_refraction.push_back(1.5);
        lens_record.u.push_back(n);
        lens_record.v.push_back(0);
        // Twenty regions of one pixel each tile the 20 x 1 sensor, so every region lies on it and
        // the calculation needs no try block here.
        lens_record.roi.push_back({n, 0, 1, 1});
        homography_record.homographies.push_back(cv::Mat::eye(3, 3, CV_64F));
    }
    const dc::lensCalib lens(lens_record);
    const dc::homography homography_model(homography_record);
    dc::dispersion model(parameters, homography_model, lens, 600, 0, 1, 1, std::nullopt);
    // The sink is installed after the model is built, so it records only what the table
    // calculation logs.
    const halvex::test::scoped_recording_sink sink;
    model.preCalcDispersionCache(std::nullopt, homography_model, lens);
    std::vector<std::string> progress;
    for (const auto& text : halvex::test::texts_at(sink, halvex::common::level::info))
        if (text.rfind("Calculate sensitivty data cache", 0) == 0)
            progress.push_back(text);
    // Progress is reported in steps of a tenth of the channels. With 20 channels that makes one
    // message for every two, from 0.00% to 90.00%, and none for 100%. The single-digit percentage
    // is padded to the width of the others.
    ASSERT_EQ(progress.size(), 10u);
    EXPECT_EQ(progress.front(), "Calculate sensitivty data cache  0.00%");
    EXPECT_EQ(progress[1], "Calculate sensitivty data cache 10.00%");
    EXPECT_EQ(progress.back(), "Calculate sensitivty data cache 90.00%");
}
}  // namespace
