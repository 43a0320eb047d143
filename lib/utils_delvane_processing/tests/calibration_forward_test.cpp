// The forward cubalize algorithm of the facade, and its agreement with the look-up table. Each test sets the
// algorithm for its own process.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>

#include "calibration_support.hpp"
#include "lut_test_support.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace synth = halvex::tools::synth;
using dp::test::frozen;

// Checks the facade's forward path on synthetic frames: its agreement with the table path,
// single-channel output, narrow frames, saturation flags, info marks and cube types. Each test
// stores the algorithm setting first and then builds the facade, which reads it at construction.
// Frames go in either through cubalize, the complete route, or through process_no_disp, which
// stops at the projected channels and leaves apply_disp to make the cube. The frame helpers supply
// constant regions or a ramp.
cv::Mat flat_frame(const synth::DelvaneParameters& parameters, int bit_depth = 16)
{
    synth::RawFrameOptions options;
    options.bit_depth = bit_depth;
    // The values up to 2400 would not fit in 8 bits, so an 8-bit frame keeps the default channel
    // values of the options.
    if (bit_depth == 16)
        options.channel_values = {300, 1000, 1700, 2400};
    return synth::make_raw_frame(parameters, options);
}

// A smooth frame: a slow ramp over each region, so that sub-pixel sampling differences stay small.
cv::Mat smooth_frame(const synth::DelvaneParameters& parameters)
{
    cv::Mat frame(parameters.sensor, CV_16U);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            frame.at<unsigned short>(y, x) = static_cast<unsigned short>(800 + 9 * x + 5 * y);
    return frame;
}

// frame kind (0 flat, 1 smooth), with the factory offsets (else none)
class ForwardAgreesWithTable : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ForwardAgreesWithTable, OnEveryInteriorVoxelWithinOne)
{
    dp::test::set_setting("force_cubalize_algorithm", "all");
    const auto [kind, with_offsets] = GetParam();
    const dp::test::SynthFacade camera;
    const cv::Mat frame = kind == 0 ? flat_frame(camera.parameters) : smooth_frame(camera.parameters);
    const dc::offsets offsets = with_offsets ? camera.factory() : dc::offsets();
    const auto type = dc::ProcessingDataType::UInt16;
    const auto all = camera.facade->cubalize(frozen(frame), offsets, type);
    const auto forward = camera.facade->process_no_disp(frame, offsets);
    // The forward cube is made by hand from the two stages with the same offsets, because the
    // "all" result holds only the table's cube.
    const cv::Mat forward_cube = dp::test::as_mat(camera.facade->apply_disp(forward.first, offsets));
    const cv::Mat cube = dp::test::as_mat(all.cube);
    // Size and type are settled first, since cv::norm throws on matrices that do not match.
    ASSERT_EQ(cube.size(), forward_cube.size());
    ASSERT_EQ(cube.type(), forward_cube.type());
    // Leaves out the one-voxel border, so a 16 by 12 cube is compared over 14 by 10 positions.
    const cv::Rect interior(1, 1, cube.cols - 2, cube.rows - 2);
    // The infinity norm is the largest single difference over all positions and channels, so one
    // voxel off by 2 fails the test.
    EXPECT_LE(cv::norm(cube(interior), forward_cube(interior), cv::NORM_INF), 1.0);
    // "all" hands back the table's cube: the algorithm is read at each construction.
    dp::test::set_setting("force_cubalize_algorithm", "lut");
    // A second facade is needed because the first one keeps the algorithm it was built with.
    const dp::test::SynthFacade table;
    ASSERT_TRUE(table.facade->uses_lut());
    EXPECT_TRUE(dp::test::same_bits(cube, dp::test::as_mat(table.facade->cubalize(frozen(frame), offsets, type).cube)));
}

// Combines both frame kinds with and without offsets, four cases in all.
INSTANTIATE_TEST_SUITE_P(Table, ForwardAgreesWithTable, ::testing::Combine(::testing::Values(0, 1), ::testing::Bool()));

TEST(ForwardAlgorithm, AllFailsWhenTheForwardPathFails)
{
    dp::test::set_setting("force_cubalize_algorithm", "all");
    const dp::test::SynthFacade camera;
    // Narrower than the channel regions: the table path would enlarge it, the forward path cannot cut its regions.
    const cv::Mat narrow(48, 40, CV_16U, cv::Scalar(100));
    // The forward path's exception must reach the caller even though "all" would return the
    // table's cube.
    EXPECT_THROW(camera.facade->cubalize(frozen(narrow), camera.factory(), dc::ProcessingDataType::UInt16),
                 halvex::common::exception_corrupted_calibration);
}

TEST(ForwardAlgorithm, OneChannelIsTheProjectedChannel)
{
    dp::test::set_setting("force_cubalize_algorithm", "forward");
    const dp::test::SynthFacade camera;
    const cv::Mat frame = smooth_frame(camera.parameters);
    // The channel index counts from zero, so 2 picks the third channel and is compared with
    // element 2 of the projected list.
    const auto one = camera.facade->cubalize(frozen(frame), camera.factory(), dc::ProcessingDataType::UInt16, 2);
    const auto projected = camera.facade->process_no_disp(frame, camera.factory());
    ASSERT_EQ(one.cube->getChannels(), 1u);
    // A norm of exactly zero is required: a single channel comes back as projected, without the
    // dispersion step.
    EXPECT_EQ(cv::norm(dp::test::as_mat(one.cube), projected.first[2].image, cv::NORM_INF), 0.0);
    EXPECT_EQ(one.info->getColumns(), 16u);
    EXPECT_EQ(one.info->getRows(), 12u);
    // With four channels the last valid index is 3, so 4 is the first one refused.
    EXPECT_THROW(camera.facade->cubalize(frozen(frame), camera.factory(), dc::ProcessingDataType::UInt16, 4),
                 halvex::common::exception_invalid_argument);
}

TEST(ForwardAlgorithm, DoesNotEnlargeANarrowFrameWhereProcessNoDispDoes)
{
    dp::test::set_setting("force_cubalize_algorithm", "forward");
    const dp::test::SynthFacade camera;
    const cv::Mat narrow(24, 32, CV_16U, cv::Scalar(100));
    // The frame has 24 rows and 32 columns. The same frame gives four projected channels here and
    // is refused by cubalize below.
    EXPECT_EQ(camera.facade->process_no_disp(narrow, camera.factory()).first.size(), 4u);
    EXPECT_THROW(camera.facade->cubalize(frozen(narrow), camera.factory(), dc::ProcessingDataType::UInt16),
                 halvex::common::exception_corrupted_calibration);
}

// value of channel 0's whole region, expected info of the covered cube pixels
class ForwardSaturation : public ::testing::TestWithParam<std::tuple<unsigned, unsigned short>> {};

TEST_P(ForwardSaturation, FlagsSamplesAbove4090)
{
    dp::test::set_setting("force_cubalize_algorithm", "forward");
    const auto [value, flag] = GetParam();
    const dp::test::SynthFacade camera;
    synth::RawFrameOptions options;
    // Only channel 0 varies. The other values stay well under 4090, so a flag can come from
    // channel 0 alone.
    options.channel_values = {value, 1000, 1700, 2400};
    const cv::Mat frame = synth::make_raw_frame(camera.parameters, options);
    const dc::offsets none;
    const cv::Mat info = dp::test::as_mat(
        camera.facade->cubalize(frozen(frame), none, dc::ProcessingDataType::UInt16).info);
    ASSERT_EQ(info.type(), CV_16UC1);
    // The comparison yields a mask that is non-zero where a pixel differs from the flag, so a
    // count of zero means the whole info image holds it.
    EXPECT_EQ(cv::countNonZero(info != flag), 0);
}

// The two values sit on either side of the limit: 4090 stays unflagged and 4091 sets the flag.
INSTANTIATE_TEST_SUITE_P(Table, ForwardSaturation,
                         ::testing::Values(std::tuple{4090u, static_cast<unsigned short>(0)},
                                           std::tuple{4091u, static_cast<unsigned short>(1)}));

TEST(ForwardAlgorithm, CarriesTheOffsetsInfoBits)
{
    dp::test::set_setting("force_cubalize_algorithm", "forward");
    const dp::test::SynthFacade camera;
    const cv::Mat frame = flat_frame(camera.parameters);
    dc::offsets offsets = camera.factory();
    cv::Mat marks = cv::Mat::zeros(12, 16, CV_16U);
    // The indices are row 5, column 7, in a matrix of 12 rows by 16 columns.
    marks.at<unsigned short>(5, 7) = 64;
    offsets.add_info(marks);
    const cv::Mat info = dp::test::as_mat(
        camera.facade->cubalize(frozen(frame), offsets, dc::ProcessingDataType::UInt16).info);
    const auto at = info.at<unsigned short>(5, 7);
    // Bit 0 is the saturation flag and may be set as well, giving 64 + 1 = 65. The mark itself
    // must survive either way.
    EXPECT_TRUE(at == 64 || at == 65) << at;
    // Masking with 64 ignores the other bits, and a count of one shows that the mark neither
    // spread to neighbouring pixels nor moved.
    EXPECT_EQ(cv::countNonZero(info & 64), 1);
}

// raw bit depth, requested type, expected cube depth
class ForwardCubeType : public ::testing::TestWithParam<std::tuple<int, dc::ProcessingDataType, int>> {};

TEST_P(ForwardCubeType, FollowsTheRequestedTypeOnTheTwelveBitScale)
{
    dp::test::set_setting("force_cubalize_algorithm", "forward");
    const auto [bits, type, depth] = GetParam();
    const dp::test::SynthFacade camera;
    const cv::Mat frame = flat_frame(camera.parameters, bits);
    // The AsRaw cube, which stays on the scale of the raw frame, is the reference for the
    // requested type.
    const cv::Mat as_raw = dp::test::as_mat(
        camera.facade->cubalize(frozen(frame), camera.factory(), dc::ProcessingDataType::AsRaw).cube);
    const cv::Mat cube = dp::test::as_mat(camera.facade->cubalize(frozen(frame), camera.factory(), type).cube);
    ASSERT_EQ(cube.depth(), depth);
    ASSERT_EQ(cube.channels(), 8);
    // The same cube on the scale of the type: 8-bit raw counts 16 times, an 8-bit cube holds a sixteenth.
    const double up = bits == 8 && depth != CV_8U ? 16.0 : 1.0;
    // At most one factor differs from 1, as each needs another bit depth. An 8-bit 100 is expected
    // as 1600 in a 16-bit or float cube, and a 16-bit 1700 as 106.25 in an 8-bit cube.
    const double down = bits == 16 && depth == CV_8U ? 1.0 / 16.0 : 1.0;
    cv::Mat expected;
    // Double precision keeps the fraction of a sixteenth, which an integer matrix would round away
    // before the comparison.
    as_raw.convertTo(expected, CV_64F, up * down);
    cv::Mat actual;
    cube.convertTo(actual, CV_64F);
    // Only going from 16 to 8 bits loses precision: 106.25 has to be stored as a whole number, so
    // a difference of up to 1 is allowed. The other conversions must match exactly.
    EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), depth == CV_8U && bits == 16 ? 1.0 : 0.0);
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardCubeType,
                         ::testing::Values(std::tuple{8, dc::ProcessingDataType::UInt16, CV_16U},
                                           std::tuple{8, dc::ProcessingDataType::Float, CV_32F},
                                           std::tuple{8, dc::ProcessingDataType::AsRaw, CV_8U},
                                           std::tuple{16, dc::ProcessingDataType::UInt8, CV_8U},
                                           std::tuple{16, dc::ProcessingDataType::Float, CV_32F}));
}  // namespace
