// The dark subtraction of one voxel on the host, in the arithmetic the GPU route shares.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "dark_subtract.hpp"

namespace {
namespace hd = halvex::data;
namespace detail = halvex::mods::delvane::detail;

// One case: the counts and info words going in, and those expected afterwards. Each count is in
// the scale of its own buffer, so an eight-bit cube also expects an eight-bit result.
struct Voxel {
    const char* name;
    int cube_bits;
    unsigned cube;
    int dark_bits;
    unsigned dark;
    std::uint16_t dark_info, own_info;
    // Factor on the dark, applied only when correct is true.
    double ratio;
    bool correct;
    unsigned expected;
    std::uint16_t expected_info;
};
void PrintTo(const Voxel& row, std::ostream* out)
{
    *out << row.name;
}

template <typename T>
std::shared_ptr<hd::GenericData<T>> one(unsigned value, std::uint64_t channels = 2)
{
    auto item = hd::GenericData<T>::create(2, 3, channels, hd::MemoryFactory::FactoryArgs{});
    // The header refers to the item's own memory, so setTo fills the item itself.
    cv::Mat header = item->_getMatHeader();
    header.setTo(cv::Scalar::all(value));
    return item;
}

std::shared_ptr<hd::IGenericData> buffer(int bits, unsigned value, std::uint64_t channels = 2)
{
    if (bits == 8)
        return one<unsigned char>(value, channels);
    return one<unsigned short>(value, channels);
}

class DarkSubtraction : public ::testing::TestWithParam<Voxel> {};

TEST_P(DarkSubtraction, GivesTheValueAndFlags)
{
    const auto& row = GetParam();
    auto cube = buffer(row.cube_bits, row.cube);
    auto info = one<unsigned short>(row.own_info, 1);
    const auto dark = buffer(row.dark_bits, row.dark)->freeze();
    const cv::Mat dark_info(2, 3, CV_16UC1, cv::Scalar(row.dark_info));
    // Cube and info are changed in place, while the dark is frozen. The last argument is the
    // tolerated underflow, in twelve-bit counts even for an eight-bit cube.
    detail::dark_subtract_host(*cube, *info, *dark, dark_info, row.ratio, row.correct, 5);
    const cv::Mat result = cube->to_mat_const();
    cv::Mat expected(2, 3, result.type(), cv::Scalar::all(row.expected));
    EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0.0) << result;
    // The comparison yields a mask that is nonzero where words differ, so a count of 0 means that
    // all six match.
    EXPECT_EQ(cv::countNonZero(info->to_mat_const() != row.expected_info), 0) << info->to_mat_const();
}
// One eight-bit count equals 16 twelve-bit counts: a cube of 120 less a dark of 1600 is 1920 -
// 1600 = 320, stored as 20. A cube of 10 is 160, so a dark of 165 falls short by the tolerated 5,
// while 166 sets 0x0008; both give 0. Bit 0 of the dark's info moves to 0x0008 and the other bits
// are merged: 0x0041 with 0x0002 gives 0x004a. An infinite ratio saturates the dark.
INSTANTIATE_TEST_SUITE_P(
    Voxels, DarkSubtraction,
    ::testing::Values(Voxel{"underflow_beyond_tolerance", 16, 1000, 16, 1010, 0, 0, 1.0, false, 0, 0x0008},
                      Voxel{"underflow_within_tolerance", 16, 1000, 16, 1004, 0, 0, 1.0, false, 0, 0},
                      Voxel{"eight_bit_dark_on_sixteen_bit_cube", 16, 2000, 8, 100, 0, 0, 1.0, false, 400, 0},
                      Voxel{"sixteen_bit_dark_on_eight_bit_cube", 8, 120, 16, 1600, 0, 0, 1.0, false, 20, 0},
                      Voxel{"eight_bit_tolerance_in_twelve_bit_counts", 8, 10, 16, 165, 0, 0, 1.0, false, 0, 0},
                      Voxel{"eight_bit_underflow_in_twelve_bit_counts", 8, 10, 16, 166, 0, 0, 1.0, false, 0, 0x0008},
                      Voxel{"eight_bit_on_eight_bit", 8, 100, 8, 20, 0, 0, 1.0, false, 80, 0},
                      Voxel{"saturated_dark_moves_to_the_dark_bit", 16, 900, 16, 100, 0x0041, 0x0002, 1.0, false, 800,
                            0x004a},
                      Voxel{"above_the_signed_range", 16, 40000, 16, 0, 0, 0, 1.0, false, 40000, 0},
                      Voxel{"time_ratio_ignored_without_correction", 16, 1000, 16, 300, 0, 0, 2.0, false, 700, 0},
                      Voxel{"half_time_dark_doubled", 16, 1000, 16, 300, 0, 0, 2.0, true, 400, 0},
                      Voxel{"dark_of_time_zero_saturates", 16, 1000, 16, 300, 0, 0, 1.0 / 0.0, true, 0, 0x0008}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DarkSubtraction, RefusesReferencesOfOtherDims)
{
    auto cube = buffer(16, 100);
    auto info = one<unsigned short>(0, 1);
    // Three channels against the cube's two.
    const auto dark = buffer(16, 10, 3)->freeze();
    EXPECT_THROW(detail::dark_subtract_host(*cube, *info, *dark, cv::Mat::zeros(2, 3, CV_16UC1), 1.0, false, 5),
                 halvex::common::exception_invalid_argument);
    // This dark fits, so the refusal comes from its info matrix of 3 x 3 instead of 2 x 3.
    const auto fitting = buffer(16, 10)->freeze();
    EXPECT_THROW(detail::dark_subtract_host(*cube, *info, *fitting, cv::Mat::zeros(3, 3, CV_16UC1), 1.0, false, 5),
                 halvex::common::exception_invalid_argument);
    // The refused calls leave the cube's value in place, so dimensions have to be checked before
    // writing.
    EXPECT_EQ(cube->to_mat_const().at<cv::Vec2w>(0, 0)[0], 100);
}
}  // namespace
