/*
 * Checks how the list of frames or records under one key is averaged into a single item, and which
 * lists are passed through as they are. Apart from the AverageDirect tests, which call the typed
 * helper, the tests build a data_map, run average_by_type and inspect the frame count or the
 * averaged map it returns. The arithmetic differs between GPU and CPU, so gpu_route selects which
 * expected values apply, and expected_mean recomputes the mean independently for the random
 * frames.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/computation/average.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data_helper.hpp>
#include <halvex/data/types/gps_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/string_data.hpp>

#include "frame_support.hpp"

namespace {
using halvex::acquisition::testing::elements;
using halvex::acquisition::testing::frame;
using halvex::computation::average_by_type;
using halvex::computation::data_map;
namespace data = halvex::data;

// Asks the library which side will do the work, so the same tests can run with and without a GPU.
bool gpu_route()
{
    return halvex::common::cudaUse(false);
}

/// The mean as each route computes it: the CPU sums in double and rounds half up, the GPU sums in float, scales by
/// the float reciprocal and rounds to nearest, ties to even.
template <typename T>
T expected_mean(const std::vector<std::vector<T>>& inputs, std::size_t i, bool gpu)
{
    if (gpu) {
        float sum = 0.0f;
        for (const auto& input : inputs) {
            sum += static_cast<float>(input[i]);
        }
        const float scale = 1.0f / static_cast<float>(inputs.size());
        // A single input is passed on unscaled. Otherwise the sum is multiplied by the rounded
        // reciprocal, which can differ in the last bit from a division, so writing sum / n here
        // could break the exact comparison for 3 or 5 frames.
        const float mean = inputs.size() == 1 ? sum : sum * scale;
        if constexpr (std::is_integral_v<T>) {
            // nearbyint follows the current rounding mode, by default ties to even, so 2.5 becomes
            // 2. The cap at the type's maximum keeps a float result that lands above it from
            // overflowing the cast.
            return static_cast<T>(std::min<double>(std::nearbyint(mean), std::numeric_limits<T>::max()));
        }
        return static_cast<T>(mean);
    }
    double sum = 0.0;
    for (const auto& input : inputs) {
        sum += static_cast<double>(input[i]);
    }
    const double mean = sum / static_cast<double>(inputs.size());
    if constexpr (std::is_integral_v<T>) {
        // Adding 0.5 and cutting off the fraction rounds half up for the unsigned types used here:
        // 2.5 becomes 3.0 and then 3.
        return static_cast<T>(mean + 0.5);
    }
    return static_cast<T>(mean);
}

template <typename T>
class AverageByElementType : public ::testing::Test {
};
using ElementTypes = ::testing::Types<unsigned char, unsigned short, float, double>;
TYPED_TEST_SUITE(AverageByElementType, ElementTypes);

TYPED_TEST(AverageByElementType, MeanOfRandomFramesMatchesTheRouteArithmetic)
{
    using T = TypeParam;
    // A fixed seed repeats the same frames from run to run, so a failure can be reproduced.
    std::mt19937 random(7);
    // Drawn as int, because the standard distribution does not support character types. Bytes use
    // their full range; the other types stop at 4095, so the largest sum, 5 * 4095 = 20475, is
    // exact in float as well.
    std::uniform_int_distribution<int> value(0, std::is_same_v<T, unsigned char> ? 255 : 4095);
    for (const std::size_t count : {2U, 3U, 5U}) {
        std::vector<std::vector<T>> values(count);
        data_map map;
        for (auto& v : values) {
            v.resize(6 * 4 * 3);
            for (auto& x : v) {
                x = static_cast<T>(value(random));
            }
            map["cam"].push_back(frame<T>(6, 4, 3, v));
        }
        // The GPU route throws for double, so the call below must not be reached with that type.
        const bool refused = gpu_route() && std::is_same_v<T, double>;
        if (refused) {
            continue;  // see DoubleFramesFollowTheRoute
        }
        const auto [frames, averaged] = average_by_type(map, true);
        EXPECT_EQ(frames, count);
        ASSERT_EQ(averaged.at("cam").size(), 1U);
        // The cast yields null if the average came back with another element type, which the next
        // check catches.
        const auto result = std::dynamic_pointer_cast<const data::GenericData<T>>(averaged.at("cam").front());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getColumns(), 6U);
        EXPECT_EQ(result->getRows(), 4U);
        EXPECT_EQ(result->getChannels(), 3U);
        const auto got = elements(*result);
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Compared for exact equality, for float and double too; this works because
            // expected_mean repeats the route's own steps and precision.
            ASSERT_EQ(got[i], expected_mean(values, i, gpu_route())) << "element " << i << " of " << count;
        }
        EXPECT_EQ(map.at("cam").size(), count) << "the input map is untouched";
    }
}

// The start of `name` picks the element type: names beginning with u8 run as unsigned char, the
// others as unsigned short. `host` and `gpu` hold the mean as each route rounds it.
struct RoundingCase {
    const char* name;
    int first;
    int second;
    int host;
    int gpu;
};

class AverageRounding : public ::testing::TestWithParam<RoundingCase> {};

// Fills two small frames with one value each and averages them. The elements must all come out
// alike before the first one can speak for the whole frame.
template <typename T>
T mean_of_two(int a, int b)
{
    data_map map{{"cam", {frame<T>(3, 2, 1, {static_cast<T>(a)}), frame<T>(3, 2, 1, {static_cast<T>(b)})}}};
    const auto result = std::dynamic_pointer_cast<const data::GenericData<T>>(
        average_by_type(map, true).second.at("cam").front());
    const auto got = elements(*result);
    for (const T x : got) {
        EXPECT_EQ(x, got.front());
    }
    return got.front();
}

TEST_P(AverageRounding, HalvesRoundAsTheRouteDoes)
{
    const auto& c = GetParam();
    const int expected = gpu_route() ? c.gpu : c.host;
    if (std::string(c.name).starts_with("u8")) {
        EXPECT_EQ(mean_of_two<unsigned char>(c.first, c.second), expected);
    } else {
        EXPECT_EQ(mean_of_two<unsigned short>(c.first, c.second), expected);
    }
}

// 1 and 2 give 1.5, which both rules take to 2, while 2 and 3 give 2.5: 3 on the CPU, 2 on the
// GPU. Likewise 254.5 becomes 255 or 254. Two frames of 65535 sum to 131070, which would wrap if
// the sum were kept in the element type.
INSTANTIATE_TEST_SUITE_P(Cases, AverageRounding,
                         ::testing::Values(RoundingCase{"u8_1_2", 1, 2, 2, 2}, RoundingCase{"u16_2_3", 2, 3, 3, 2},
                                           RoundingCase{"u16_top", 65535, 65535, 65535, 65535},
                                           RoundingCase{"u8_top", 255, 254, 255, 254}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AverageFloat, InfinityClampsAndNanStaysOnTheCpu)
{
    // Host memory takes the CPU path on both routes.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    data_map map{
        {"cam",
         {frame<float>(3, 1, 1, {inf, -inf, nan}, data::Host), frame<float>(3, 1, 1, {1.0f, 1.0f, 1.0f}, data::Host)}}};
    const auto result = std::dynamic_pointer_cast<const data::GenericData<float>>(
        average_by_type(map, true).second.at("cam").front());
    const auto got = elements(*result);
    // Infinity plus 1 stays infinite, so both signs reach the clamp and come out as the largest
    // finite float of their sign. NaN plus 1 stays NaN and is not clamped.
    EXPECT_EQ(got[0], std::numeric_limits<float>::max());
    EXPECT_EQ(got[1], -std::numeric_limits<float>::max());
    EXPECT_TRUE(std::isnan(got[2]));
}

TEST(AverageFrameCount, FollowsTheLongestImageList)
{
    const auto single = frame<unsigned short>(2, 2, 1, {5});
    const auto odd = frame<unsigned short>(3, 2, 1, {9});
    const auto u32_a = frame<unsigned int>(2, 2, 1, {1});
    const auto u32_b = frame<unsigned int>(2, 2, 1, {3});
    const auto text = std::make_shared<data::StringData>("x");
    const std::vector<std::shared_ptr<const data::IData>> with_null{nullptr, single, single, single, single, single};

    // Lists of one item have nothing to average: they add nothing to the frame count, and the very
    // same pointers come back.
    data_map singles{{"a", {single}}, {"b", {text}}};
    const auto [none, same] = average_by_type(singles, true);
    EXPECT_EQ(none, 0U);
    EXPECT_EQ(same.at("a").front(), single) << "items are shared, not copied";
    EXPECT_EQ(same.at("b").front(), text);

    // Only `pair` is reduced to one frame. The u32 list comes back unchanged, and so does the
    // mixed one, where a 3 by 2 frame sits among 2 by 2 ones, yet both count. The result is the
    // longest length, 4, and not a sum.
    data_map map{{"null_first", with_null},
                 {"u32", {u32_a, u32_b, u32_a}},
                 {"mixed", {single, single, odd, single}},
                 {"pair", {single, single}}};
    const auto [frames, averaged] = average_by_type(map, true);
    EXPECT_EQ(frames, 4U) << "the u32 list (3) and the mixed list (4) count; the null-first list (6) does not";
    EXPECT_EQ(averaged.at("null_first"), with_null);
    EXPECT_EQ(averaged.at("u32"), map.at("u32"));
    EXPECT_EQ(averaged.at("mixed"), map.at("mixed"));
    EXPECT_EQ(averaged.at("pair").size(), 1U);
}

TEST(AverageCamDataInfo, KeepsTheFirstRecordAndCapsTheCountAt255)
{
    std::vector<std::shared_ptr<const data::IData>> records;
    for (int i = 0; i < 300; ++i) {
        auto record = std::make_shared<data::CamDataInfo>();
        // Each record gets its own integration time, frame id and sensor type, so a result mixed
        // from several records or taken from a later one would show.
        record->integration_time_ms = 10.0 + i;
        record->frame_id = 1000U + static_cast<std::uint64_t>(i);
        record->sensor_type = "sensor" + std::to_string(i);
        records.push_back(record);
    }
    // 300 records run into the cap, while 3 show the plain count below it.
    data_map map{{"cam_info", records}, {"short", {records[0], records[1], records[2]}}};
    const auto [frames, averaged] = average_by_type(map, true);
    EXPECT_EQ(frames, 0U) << "records are no image buffers";
    ASSERT_EQ(averaged.at("cam_info").size(), 1U);
    const auto& result = dynamic_cast<const data::CamDataInfo&>(*averaged.at("cam_info").front());
    EXPECT_EQ(result.averaged_frames, 255);
    EXPECT_EQ(result.integration_time_ms, 10.0);
    EXPECT_EQ(result.frame_id, 1000U);
    EXPECT_EQ(result.sensor_type, "sensor0");
    EXPECT_EQ(dynamic_cast<const data::CamDataInfo&>(*averaged.at("short").front()).averaged_frames, 3);
    EXPECT_EQ(dynamic_cast<const data::CamDataInfo&>(*records[0]).averaged_frames, 1) << "the input is not changed";
}

TEST(AverageGps, MergesRecordsOrLeavesAForeignList)
{
    using time_point = data::GPSData::time_point;
    const auto a = std::make_shared<data::GPSData>(10.0, 50.0, 100.0, time_point(std::chrono::seconds(2)));
    const auto b = std::make_shared<data::GPSData>(12.0, 52.0, 110.0, time_point(std::chrono::seconds(1)));
    const auto foreign = std::make_shared<data::StringData>("gps");
    // One item of another type in the middle is enough to keep the whole second list from being
    // merged.
    data_map map{{"gps", {a, b}}, {"gps_foreign", {a, foreign, b}}};
    for (const bool advanced : {false, true}) {
        const auto [frames, averaged] = average_by_type(map, advanced);
        EXPECT_EQ(frames, 0U);
        ASSERT_EQ(averaged.at("gps").size(), 1U);
        const auto& merged = dynamic_cast<const data::GPSData&>(*averaged.at("gps").front());
        // The expected record comes from GPSData::average itself, so this test pins down that the
        // records and the `advanced` flag are passed on, not the formula.
        const auto expected = data::GPSData::average({a, b}, advanced);
        EXPECT_EQ(merged.get_longitude(), expected->get_longitude());
        EXPECT_EQ(merged.get_latitude(), expected->get_latitude());
        EXPECT_EQ(merged.get_altitude(), expected->get_altitude());
        EXPECT_EQ(merged.get_time(), expected->get_time());
        EXPECT_EQ(averaged.at("gps_foreign"), map.at("gps_foreign"));
    }
}

TEST(AveragePointSpectrum, AveragesValuesOrLeavesAForeignList)
{
    const auto a = std::make_shared<data::PointSpectrumData>(std::vector<std::uint32_t>{400, 500, 600},
                                                             std::vector<float>{1.0f, 2.0f, -3.0f}, 7.5, 0.25);
    // The wavelengths differ from those of `a`, yet the records are merged: the result takes its
    // wavelengths, time and load level from the first record and averages only the values.
    const auto b = std::make_shared<data::PointSpectrumData>(std::vector<std::uint32_t>{1, 2, 3},
                                                             std::vector<float>{2.0f, 2.5f, 1e30f}, 9.0, 0.5);
    const auto c = std::make_shared<data::PointSpectrumData>(std::vector<std::uint32_t>{1, 2, 3},
                                                             std::vector<float>{0.0f, 0.0f, 1e30f}, 9.0, 0.5);
    // One value against three: a list whose records differ in length is returned as it is.
    const auto shorter = std::make_shared<data::PointSpectrumData>(std::vector<std::uint32_t>{1},
                                                                   std::vector<float>{5.0f});
    const auto foreign = std::make_shared<data::StringData>("spectrum");
    data_map map{{"spec", {a, b, c}}, {"spec_foreign", {a, foreign}}, {"spec_short", {a, shorter}}};
    const auto [frames, averaged] = average_by_type(map, true);
    EXPECT_EQ(frames, 0U);
    ASSERT_EQ(averaged.at("spec").size(), 1U);
    const auto& mean = dynamic_cast<const data::PointSpectrumData&>(*averaged.at("spec").front());
    EXPECT_EQ(mean.get_wavelengths(), a->get_wavelengths());
    // (1 + 2 + 0) / 3 = 1 and (2 + 2.5 + 0) / 3 = 1.5. In the third place -3 vanishes beside 2e30,
    // and the quotient is taken in double before the cast to float.
    EXPECT_EQ(mean.get_values(), (std::vector<float>{1.0f, 1.5f, static_cast<float>((-3.0 + 2e30) / 3.0)}));
    EXPECT_EQ(mean.get_time(), 7.5);
    EXPECT_EQ(mean.get_load_level(), 0.25);
    EXPECT_EQ(averaged.at("spec_foreign"), map.at("spec_foreign"));
    EXPECT_EQ(averaged.at("spec_short"), map.at("spec_short"));
}

TEST(AverageDouble, DoubleFramesFollowTheRoute)
{
    data_map map{{"cam", {frame<double>(2, 2, 1, {1.0}), frame<double>(2, 2, 1, {2.0})}}};
    if (gpu_route()) {
        // A try block rather than EXPECT_THROW, so that the message id can be checked as well as
        // the exception type.
        try {
            (void)average_by_type(map, true);
            FAIL() << "double frames on the GPU were accepted";
        } catch (const halvex::common::exception_implementation_error& error) {
            EXPECT_EQ(halvex::get_msgid(error.message()), "Invalid data type for CUDA averaging");
        }
        // A refusal must leave the caller's list as it was.
        EXPECT_EQ(map.at("cam").size(), 2U);
        return;
    }
    const auto result = std::dynamic_pointer_cast<const data::GenericData<double>>(
        average_by_type(map, true).second.at("cam").front());
    // The one value given to each 2 by 2 frame fills all its elements, hence four times (1 + 2) /
    // 2 = 1.5.
    EXPECT_EQ(elements(*result), (std::vector<double>(4, 1.5)));
}

TEST(AverageDirect, UnequalElementCountsAreRefused)
{
    using helper = halvex::computation::GenericDataHelper<unsigned short>;
    const auto small = frame<unsigned short>(2, 2, 1, {1});
    const auto large = frame<unsigned short>(4, 2, 1, {3});
    EXPECT_FALSE(helper::internals::verify_datas_length({small, large}));
    EXPECT_TRUE(helper::internals::verify_datas_length({small, small}));
    // Both orders are tried, so the refusal depends neither on the first input being the shorter
    // one nor on its being the longer one.
    EXPECT_THROW((void)helper::math::average({small, large}), halvex::common::exception_invalid_argument);
    EXPECT_THROW((void)helper::math::average({large, small}), halvex::common::exception_invalid_argument);
}

TEST(AverageDirect, ForceNoFragmentOfAnyInputReachesTheResult)
{
    using helper = halvex::computation::GenericDataHelper<unsigned char>;
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    // The elements are read for the average, so they need defined values.
    args.zeroInit = true;
    const auto pinned = data::GenericData<unsigned char>::create(2, 2, 1, args, true);
    const auto plain = frame<unsigned char>(2, 2, 1, {4});
    // The pinned frame stands second, so the result cannot have taken the flag from the first
    // input alone; with two plain frames it stays off.
    EXPECT_TRUE(helper::math::average({plain, pinned})->get_forceNoFragment());
    EXPECT_FALSE(helper::math::average({plain, plain})->get_forceNoFragment());
}
}  // namespace
