// The host processor against an independent voxel-by-voxel application, and the values and flags callers rely on.
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_processing/cpu_lut_processor.hpp>

#include "lut_reference.hpp"
#include "lut_test_support.hpp"

namespace cpu_lut_processor_test {
namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace hd = halvex::data;
using dp::test::frozen;
using dp::test::lut_of;
using dp::test::same_bits;
using Type = dc::ProcessingDataType;

constexpr float inf = std::numeric_limits<float>::infinity();

int cube_depth(Type type)
{
    return type == Type::UInt8 ? CV_8U : type == Type::UInt16 ? CV_16U : CV_32F;
}

/// "raw16_cube8" and the like: the element types of a case.
std::string types_name(int raw_depth, Type cube)
{
    return std::string(raw_depth == CV_8U    ? "raw8"
                       : raw_depth == CV_16U ? "raw16"
                                             : "rawfloat") +
           (cube == Type::UInt8    ? "_cube8"
            : cube == Type::UInt16 ? "_cube16"
                                   : "_cubefloat");
}

// ---- random tables against the reference

class CpuAgainstReference : public ::testing::TestWithParam<std::tuple<int, Type, bool, bool>> {};

// A 13 x 11 frame and a 7 x 5 x 13 table whose samples reach every pixel, the last column and row among them, with
// weights around [0, 1], some zero (the unused sample at the origin) and some infinite. Thirteen channels: a group
// of eight and five more, which a processor taking channels eight at a time computes as a second, overlapping group.
TEST_P(CpuAgainstReference, BitForBit)
{
    const auto [raw_depth, cube, prepared, selected] = GetParam();
    std::mt19937 random(1234 + raw_depth * 7 + static_cast<int>(cube) * 3 + prepared * 2 + selected);
    dp::test::ReferenceInput in;
    in.columns = 7;
    in.rows = 5;
    in.channels = 13;
    in.cube_depth = cube_depth(cube);
    in.raw = cv::Mat(11, 13, CV_MAKETYPE(raw_depth, 1));
    if (raw_depth == CV_8U)
        cv::randu(in.raw, 0, 256);
    else if (raw_depth == CV_16U)
        cv::randu(in.raw, 3000, 4200);  // some above the saturation limit
    else
        cv::randu(in.raw, -100.0F, 4200.0F);
    std::uniform_real_distribution<float> column(0.0F, 13.0F);
    std::uniform_real_distribution<float> row(0.0F, 11.0F);
    std::uniform_real_distribution<float> weight(-0.25F, 1.25F);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int i = 0; i < in.columns * in.rows * in.channels; ++i) {
        dc::lut_data_t e{column(random), row(random), weight(random), column(random), row(random), weight(random)};
        switch (kind(random)) {
        case 0: e.x1 = e.y1 = e.w1 = 0.0F; break;              // sample 1 unused
        case 1: e.x0 = e.y0 = e.w0 = 0.0F; break;              // sample 0 unused
        case 2: e.w0 = -inf, e.w1 = inf; break;                // no channel saw the wavelength
        case 3: e.x0 = 12.0F + column(random) / 13.0F; break;  // inside the last column
        case 4: e.y1 = 10.0F + row(random) / 11.0F; break;     // inside the last row
        case 5: e.x0 = 12.5F, e.y0 = 10.5F; break;             // the last pixel
        default: break;
        }
        in.lut.push_back(e);
    }
    if (prepared) {
        in.raw_info = cv::Mat(11, 13, CV_16UC1);
        cv::randu(*in.raw_info, 0, 1 << 12);
        *in.raw_info &= cv::Scalar(0x0F0E);  // bit 0 stays the processors'
        in.factors = std::vector<float>{0.5F,  1.0F, 1.5F,   2.0F, 0.25F, 3.0F,  0.75F,
                                        1.25F, 2.5F, 0.125F, 4.0F, 1.0F,  0.625F};
    }
    if (selected)
        in.channel = 4;
    in.info_image = cv::Mat(5, 7, CV_16UC1, cv::Scalar(0x40));
    in.info_image->at<std::uint16_t>(2, 3) = 0x8000;

    dc::offsets offsets;
    offsets.add_info(*in.info_image);
    const dp::CpuLutProcessor processor;
    std::shared_ptr<const hd::IGenericData> raw_info;
    std::shared_ptr<const hd::IGenericData> factors;
    if (prepared) {
        raw_info = frozen(*in.raw_info);
        factors = dp::test::factors_of(*in.factors);
    }
    const auto result = processor.processPrepared(
        frozen(in.raw), raw_info, factors, lut_of(in.lut, in.columns, in.rows, in.channels), offsets, cube,
        in.channel ? std::optional<unsigned long>(*in.channel) : std::nullopt);
    const auto expected = dp::test::reference_cube(in);
    EXPECT_TRUE(same_bits(dp::test::as_mat(result.cube), expected.cube));
    EXPECT_TRUE(same_bits(dp::test::as_mat(result.info), expected.info));
}

INSTANTIATE_TEST_SUITE_P(Lut, CpuAgainstReference,
                         ::testing::Combine(::testing::Values(CV_8U, CV_16U, CV_32F),
                                            ::testing::Values(Type::UInt8, Type::UInt16, Type::Float),
                                            ::testing::Bool(), ::testing::Bool()),
                         [](const auto& row) {
                             return types_name(std::get<0>(row.param), std::get<1>(row.param)) +
                                    (std::get<2>(row.param) ? "_prepared" : "") +
                                    (std::get<3>(row.param) ? "_selected" : "");
                         });

// ---- the host form of a table against the reference

// (raw depth, cube type, prepared, distinct positions per pixel (0: every sample its own), frame columns)
class HostFormAgainstReference : public ::testing::TestWithParam<std::tuple<int, Type, bool, int, int>> {};

// A 6 x 4 x 21 table (two groups of eight channels and five more) whose pixels draw their samples from a pool of
// positions of their own: few (one register of values), up to 16 or 32 (two or four registers), or all 42 distinct
// (position by position). The weights and edge positions of CpuAgainstReference; a frame of one column takes the
// route that samples position by position. The form must give the reference's bits, and a selected channel, which
// the form does not serve, too.
TEST_P(HostFormAgainstReference, BitForBit)
{
    const auto [raw_depth, cube, prepared, pool, frame_columns] = GetParam();
    std::mt19937 random(77 + raw_depth * 5 + static_cast<int>(cube) * 3 + prepared + pool * 11 + frame_columns);
    dp::test::ReferenceInput in;
    in.columns = 6;
    in.rows = 4;
    in.channels = 21;
    in.cube_depth = cube_depth(cube);
    in.raw = cv::Mat(11, frame_columns, CV_MAKETYPE(raw_depth, 1));
    if (raw_depth == CV_8U)
        cv::randu(in.raw, 0, 256);
    else if (raw_depth == CV_16U)
        cv::randu(in.raw, 3000, 4200);
    else
        cv::randu(in.raw, -100.0F, 4200.0F);
    const auto last_x = static_cast<float>(frame_columns - 1);
    std::uniform_real_distribution<float> column(0.0F, static_cast<float>(frame_columns));
    std::uniform_real_distribution<float> row(0.0F, 11.0F);
    std::uniform_real_distribution<float> weight(-0.25F, 1.25F);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int p = 0; p < in.columns * in.rows; ++p) {
        std::vector<cv::Point2f> positions;
        for (int i = 0; i < pool; ++i) {
            cv::Point2f at(column(random), row(random));
            if (i == 1)
                at.x = last_x + column(random) / static_cast<float>(frame_columns);  // inside the last column
            if (i == 2)
                at.y = 10.0F + row(random) / 11.0F;  // inside the last row
            positions.push_back(at);
        }
        std::uniform_int_distribution<int> pick(0, std::max(pool - 1, 0));
        const auto position = [&] {
            return pool > 0 ? positions[pick(random)] : cv::Point2f(column(random), row(random));
        };
        for (int k = 0; k < in.channels; ++k) {
            const cv::Point2f a = position();
            const cv::Point2f b = position();
            dc::lut_data_t e{a.x, a.y, weight(random), b.x, b.y, weight(random)};
            switch (kind(random)) {
            case 0: e.x1 = e.y1 = e.w1 = 0.0F; break;
            case 1: e.x0 = e.y0 = e.w0 = 0.0F; break;
            case 2: e.w0 = -inf, e.w1 = inf; break;
            case 3: e.w0 = 0.0F; break;  // its pixels' flags do not count
            default: break;
            }
            in.lut.push_back(e);
        }
    }
    if (prepared) {
        in.raw_info = cv::Mat(in.raw.size(), CV_16UC1);
        cv::randu(*in.raw_info, 0, 1 << 12);
        *in.raw_info &= cv::Scalar(0x0F0E);
        in.factors = std::vector<float>(21);
        for (int k = 0; k < 21; ++k)
            (*in.factors)[k] = 0.25F + 0.125F * static_cast<float>(k);
    }
    in.info_image = cv::Mat(4, 6, CV_16UC1, cv::Scalar(0x40));

    dc::offsets offsets;
    offsets.add_info(*in.info_image);
    const dp::CpuLutProcessor processor;
    const auto lut = lut_of(in.lut, in.columns, in.rows, in.channels);
    const auto form = dp::CpuLutProcessor::prepare(lut);
    ASSERT_NE(form, nullptr);
    const auto raw_info = prepared ? frozen(*in.raw_info) : nullptr;
    const auto factors = prepared ? dp::test::factors_of(*in.factors) : nullptr;
    for (const std::optional<int> channel : {std::optional<int>(), std::optional<int>(17)}) {
        in.channel = channel;
        const auto result = processor.processPrepared(frozen(in.raw), raw_info, factors, lut, form, offsets, cube,
                                                      channel ? std::optional<unsigned long>(*channel) : std::nullopt);
        const auto expected = dp::test::reference_cube(in);
        EXPECT_TRUE(same_bits(dp::test::as_mat(result.cube), expected.cube)) << (channel ? "selected" : "all");
        EXPECT_TRUE(same_bits(dp::test::as_mat(result.info), expected.info)) << (channel ? "selected" : "all");
    }
}

INSTANTIATE_TEST_SUITE_P(Lut, HostFormAgainstReference,
                         ::testing::Combine(::testing::Values(CV_8U, CV_16U, CV_32F),
                                            ::testing::Values(Type::UInt8, Type::UInt16, Type::Float),
                                            ::testing::Bool(), ::testing::Values(3, 12, 24, 0),
                                            ::testing::Values(13, 1)),
                         [](const auto& row) {
                             const int pool = std::get<3>(row.param);
                             return types_name(std::get<0>(row.param), std::get<1>(row.param)) +
                                    (std::get<2>(row.param) ? "_prepared" : "") +
                                    (pool == 0 ? std::string("_distinct") : "_pool" + std::to_string(pool)) +
                                    (std::get<4>(row.param) == 1 ? "_onecolumn" : "");
                         });

// A table in another layout has no host form; neither has a pixel with more than 255 positions.
TEST(HostForm, OnlyForRowColumnChannelTablesOfFewPositions)
{
    std::vector<dc::lut_data_t> records(2 * 2 * 3, dc::lut_data_t{1.0F, 1.0F, 0.5F, 2.0F, 1.0F, 0.5F});
    EXPECT_NE(dp::CpuLutProcessor::prepare(lut_of(records, 2, 2, 3)), nullptr);
    EXPECT_EQ(dp::CpuLutProcessor::prepare(lut_of(records, 2, 2, 3, hd::ChannelRowColumn)), nullptr);
    std::vector<dc::lut_data_t> spread(130);
    for (std::size_t k = 0; k < spread.size(); ++k) {
        const auto at = static_cast<float>(k) * 0.01F;
        spread[k] = {at, 0.0F, 0.5F, at, 1.0F, 0.5F};  // 260 positions in the one pixel
    }
    EXPECT_EQ(dp::CpuLutProcessor::prepare(lut_of(spread, 1, 1, 130)), nullptr);
}

// ---- single voxels: values, saturation and flags

struct VoxelCase {
    const char* name;
    int raw_depth;
    double raw_value;  // every pixel of a 4 x 3 frame
    dc::lut_data_t record;
    Type cube;
    double value;  // of the one voxel
    std::uint16_t flags;
};

class CpuVoxel : public ::testing::TestWithParam<VoxelCase> {};

TEST_P(CpuVoxel, ValueAndFlags)
{
    const auto& c = GetParam();
    const cv::Mat raw(3, 4, CV_MAKETYPE(c.raw_depth, 1), cv::Scalar(c.raw_value));
    const auto result = dp::CpuLutProcessor().process(frozen(raw), lut_of({c.record}, 1, 1, 1), dc::offsets(), c.cube,
                                                      std::nullopt);
    const cv::Mat cube = dp::test::as_mat(result.cube);
    double value = 0;
    if (cube.depth() == CV_8U)
        value = cube.at<std::uint8_t>(0, 0);
    else if (cube.depth() == CV_16U)
        value = cube.at<std::uint16_t>(0, 0);
    else
        value = cube.at<float>(0, 0);
    ASSERT_EQ(cube.depth(), cube_depth(c.cube));
    if (std::isnan(c.value))
        EXPECT_TRUE(std::isnan(value));
    else
        EXPECT_EQ(value, c.value);
    EXPECT_EQ(dp::test::as_mat(result.info).at<std::uint16_t>(0, 0), c.flags);
}

constexpr dc::lut_data_t first_only{1.0F, 1.0F, 1.0F, 0.0F, 0.0F, 0.0F};
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Lut, CpuVoxel,
    ::testing::Values(
        VoxelCase{"eight_bit_200_in_a_16_bit_cube", CV_8U, 200, first_only, Type::UInt16, 3200, 0},
        VoxelCase{"eight_bit_200_in_an_8_bit_cube", CV_8U, 200, first_only, Type::UInt8, 200, 0},
        VoxelCase{"eight_bit_200_in_a_float_cube", CV_8U, 200, first_only, Type::Float, 3200, 0},
        VoxelCase{"eight_bit_253_is_not_saturated", CV_8U, 253, first_only, Type::UInt8, 253, 0},
        VoxelCase{"eight_bit_254_is_saturated", CV_8U, 254, first_only, Type::UInt8, 254, 1},
        VoxelCase{"sixteen_bit_4090_is_not_saturated", CV_16U, 4090, first_only, Type::UInt16, 4090, 0},
        VoxelCase{"sixteen_bit_4091_is_saturated", CV_16U, 4091, first_only, Type::UInt16, 4091, 1},
        VoxelCase{"float_4091_is_saturated", CV_32F, 4091, first_only, Type::Float, 4091, 1},
        // Integer cubes saturate: 4095.5 rounds to 4096, which an 8-bit cube holds as 255, not as 0.
        VoxelCase{"half_up_to_4096_in_an_8_bit_cube", CV_16U, 8191, {1.0F, 1.0F, 0.5F, 0, 0, 0}, Type::UInt8, 255, 1},
        VoxelCase{"above_65535_in_a_16_bit_cube", CV_16U, 60000, {1, 1, 1.5F, 0, 0, 0}, Type::UInt16, 65535, 1},
        VoxelCase{"negative_is_zero", CV_16U, 100, {1, 1, -1.0F, 0, 0, 0}, Type::UInt16, 0, 0},
        VoxelCase{"no_candidate_is_nan_in_float", CV_16U, 100, {1, 1, -inf, 1, 1, inf}, Type::Float, nan, 0},
        VoxelCase{"no_candidate_is_zero_in_16_bit", CV_16U, 100, {1, 1, -inf, 1, 1, inf}, Type::UInt16, 0, 0},
        VoxelCase{"no_candidate_is_zero_in_8_bit", CV_8U, 100, {1, 1, -inf, 1, 1, inf}, Type::UInt8, 0, 0},
        // A sample without weight feeds nothing: the saturated frame does not flag the voxel through it.
        VoxelCase{"unused_sample_flags_nothing", CV_16U, 4095, {0, 0, 0, 0, 0, 0}, Type::UInt16, 0, 0},
        // The last column and row: the neighbours past the frame are the edge pixel.
        VoxelCase{"last_pixel", CV_16U, 1234, {3.5F, 2.5F, 1.0F, 0, 0, 0}, Type::UInt16, 1234, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CpuLutProcessor, EdgeNeighbourKeepsItsWeight)
{
    cv::Mat raw(2, 3, CV_16UC1, cv::Scalar(0));
    raw.at<std::uint16_t>(0, 2) = 1000;  // last column
    raw.at<std::uint16_t>(1, 2) = 3000;  // last pixel
    // Half way down the last column: 0.5 * 1000 + 0.5 * 3000 from the column itself, none from beyond it.
    const auto result = dp::CpuLutProcessor().process(frozen(raw), lut_of({{2.25F, 0.5F, 1.0F, 0, 0, 0}}, 1, 1, 1),
                                                      dc::offsets(), Type::Float, std::nullopt);
    EXPECT_EQ(dp::test::as_mat(result.cube).at<float>(0, 0), 2000.0F);
}

TEST(CpuLutProcessor, FactorsScaleEveryCubeType)
{
    const cv::Mat raw(2, 2, CV_16UC1, cv::Scalar(1000));
    const std::vector<dc::lut_data_t> records(3, first_only);
    const auto factors = dp::test::factors_of({0.5F, 2.0F, 1.25F});
    for (const Type type : {Type::UInt16, Type::Float}) {
        const auto result = dp::CpuLutProcessor().processPrepared(frozen(raw), frozen(cv::Mat::zeros(2, 2, CV_16UC1)),
                                                                  factors, lut_of(records, 1, 1, 3), dc::offsets(),
                                                                  type, std::nullopt);
        cv::Mat cube;
        dp::test::as_mat(result.cube).convertTo(cube, CV_32F);
        EXPECT_EQ(cube.at<cv::Vec3f>(0, 0), cv::Vec3f(500.0F, 2000.0F, 1250.0F));
        // With a selected channel the cube has that one channel, scaled by its own factor.
        const auto one = dp::CpuLutProcessor().processPrepared(frozen(raw), frozen(cv::Mat::zeros(2, 2, CV_16UC1)),
                                                               factors, lut_of(records, 1, 1, 3), dc::offsets(), type,
                                                               2UL);
        ASSERT_EQ(one.cube->getChannels(), 1u);
        cv::Mat single;
        dp::test::as_mat(one.cube).convertTo(single, CV_32F);
        EXPECT_EQ(single.at<float>(0, 0), 1250.0F);
    }
}

TEST(CpuLutProcessor, SelectedChannelCollectsOnlyItsFlags)
{
    cv::Mat raw(2, 4, CV_16UC1, cv::Scalar(100));
    raw.at<std::uint16_t>(0, 3) = 4095;
    // Channel 0 reads the saturated pixel, channel 1 does not.
    const std::vector<dc::lut_data_t> records{{2.5F, 0.0F, 1.0F, 0, 0, 0}, {0.0F, 0.0F, 1.0F, 0, 0, 0}};
    const auto lut = lut_of(records, 1, 1, 2);
    const dp::CpuLutProcessor processor;
    EXPECT_EQ(dp::test::as_mat(processor.process(frozen(raw), lut, dc::offsets(), Type::UInt16, std::nullopt).info)
                  .at<std::uint16_t>(0, 0),
              1);
    EXPECT_EQ(dp::test::as_mat(processor.process(frozen(raw), lut, dc::offsets(), Type::UInt16, 1UL).info)
                  .at<std::uint16_t>(0, 0),
              0);
}

TEST(CpuLutProcessor, CubeTypeFollowsTheRawFrameWhenAsRaw)
{
    const auto lut = lut_of({first_only}, 1, 1, 1);
    const dp::CpuLutProcessor processor;
    const auto frame = [](int type) { return cv::Mat(2, 2, type, cv::Scalar(10)); };
    EXPECT_NE(std::dynamic_pointer_cast<hd::GenericData<unsigned char>>(
                  processor.process(frozen(frame(CV_8UC1)), lut, dc::offsets(), Type::AsRaw, std::nullopt).cube),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<hd::GenericData<unsigned short>>(
                  processor.process(frozen(frame(CV_16UC1)), lut, dc::offsets(), Type::AsRaw, std::nullopt).cube),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<hd::GenericData<unsigned short>>(
                  processor.process(frozen(frame(CV_32FC1)), lut, dc::offsets(), Type::AsRaw, std::nullopt).cube),
              nullptr);
}

// The table is read through its layout: the same records in another axis order give the same cube.
TEST(CpuLutProcessor, ReadsTablesOfEveryLayout)
{
    cv::Mat raw(9, 10, CV_16UC1);
    cv::randu(raw, 0, 4000);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(0.0F, 9.0F);
    std::vector<dc::lut_data_t> records;
    for (int i = 0; i < 4 * 3 * 5; ++i)
        records.push_back({position(random), position(random), 0.75F, position(random), position(random), 0.25F});
    const dp::CpuLutProcessor processor;
    const cv::Mat expected = dp::test::as_mat(
        processor.process(frozen(raw), lut_of(records, 4, 3, 5), dc::offsets(), Type::UInt16, std::nullopt).cube);
    for (const auto layout : {hd::ColumnRowChannel, hd::ColumnChannelRow, hd::ChannelColumnRow, hd::RowChannelColumn,
                              hd::ChannelRowColumn}) {
        const auto cube = processor
                              .process(frozen(raw), lut_of(records, 4, 3, 5, layout), dc::offsets(), Type::UInt16,
                                       std::nullopt)
                              .cube;
        EXPECT_TRUE(same_bits(dp::test::as_mat(cube), expected)) << layout;
    }
}

TEST(CpuLutProcessor, ProcessIsProcessPreparedWithoutExtras)
{
    cv::Mat raw(6, 6, CV_8UC1);
    cv::randu(raw, 0, 250);
    raw.at<std::uint8_t>(5, 5) = 255;
    const std::vector<dc::lut_data_t> records{{1.5F, 2.25F, 0.5F, 4.0F, 0.0F, 0.5F}, {5.5F, 5.5F, 1.0F, 0, 0, 0}};
    const auto lut = lut_of(records, 2, 1, 1);
    dc::offsets offsets;
    offsets.add_info(cv::Mat(1, 2, CV_16UC1, cv::Scalar(64)));
    const dp::CpuLutProcessor processor;
    const auto a = processor.process(frozen(raw), lut, offsets, Type::UInt16, std::nullopt);
    const auto b = processor.processPrepared(frozen(raw), nullptr, nullptr, lut, offsets, Type::UInt16, std::nullopt);
    EXPECT_TRUE(same_bits(dp::test::as_mat(a.cube), dp::test::as_mat(b.cube)));
    EXPECT_TRUE(same_bits(dp::test::as_mat(a.info), dp::test::as_mat(b.info)));
    const cv::Mat info = dp::test::as_mat(a.info);
    EXPECT_EQ(info.at<std::uint16_t>(0, 0), 64);      // the offsets' bits stay
    EXPECT_EQ(info.at<std::uint16_t>(0, 1), 64 | 1);  // the saturation bit of the last pixel joins them
}
}  // namespace
}  // namespace cpu_lut_processor_test
