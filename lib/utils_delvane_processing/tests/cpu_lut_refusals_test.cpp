// What the host processor refuses, each with the message callers compare, and that a refusal writes nothing.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_processing/cpu_lut_processor.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "lut_test_support.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace hd = halvex::data;
using dp::test::frozen;
using hd_ptr = std::shared_ptr<const hd::IGenericData>;
using Type = dc::ProcessingDataType;
const hd::MemoryFactory::FactoryArgs host{};

// A 3 x 2 x 4 table over a 5 x 4 frame, and what processPrepared is called with; each row spoils one input.
struct Inputs {
    // cv::Mat takes rows before columns, so this is 4 rows of 5 columns, while lut_of takes
    // columns first: 3, 2, 4 below means 3 columns, 2 rows and 4 channels.
    hd_ptr raw = frozen(cv::Mat(4, 5, CV_16UC1, cv::Scalar(7)));
    // Left null together with factors: the pair may be absent, but one without the other is
    // refused. A row that spoils one of them therefore has to fill in the other correctly, or a
    // different refusal would answer.
    hd_ptr raw_info;
    hd_ptr factors;
    // One entry per voxel, 3 * 2 * 4 = 24. Each holds two samples as column, row and weight: the
    // first reads pixel (1, 1) with weight 1, the second has weight 0, so a voxel would come out
    // as the frame's 7.
    hd_ptr lut = dp::test::lut_of(std::vector<dc::lut_data_t>(24, {1, 1, 1, 0, 0, 0}), 3, 2, 4);
    dc::offsets offsets;
    Type type = Type::UInt16;
    // Empty asks for the whole cube. With four channels in the table the selectable ones are 0 to
    // 3, which makes 4 the smallest value to refuse.
    std::optional<unsigned long> channel;
};

struct PreparedRefusal {
    const char* name;
    // Gets inputs that are otherwise valid and changes them in place. Keep a new row to one fault,
    // since with two the message would depend on the order of the processor's checks.
    std::function<void(Inputs&)> spoil;
    const char* message;
};

// Carries no state. The instantiation prefix makes the suite Lut/CpuRefusesPrepared, which keeps
// it apart from the plain test further down that uses the same suite name with another fixture.
class CpuRefusesPrepared : public ::testing::TestWithParam<PreparedRefusal> {};

TEST_P(CpuRefusesPrepared, WithItsMessage)
{
    // Built anew for each row, so what one row spoils can't reach the next.
    Inputs in;
    GetParam().spoil(in);
    halvex::test::expect_refusal<halvex::common::exception_invalid_argument>(
        [&] {
            dp::CpuLutProcessor().processPrepared(in.raw, in.raw_info, in.factors, in.lut, in.offsets, in.type,
                                                  in.channel);
        },
        GetParam().message);
}

// The suffix in brackets is part of the compared text and differs between rows: the cube type, the
// selected channel and the sizes of raw info and info image are reported under processPrepared,
// the rest under cudaCubalizePrepared, although the host processor is called.
INSTANTIATE_TEST_SUITE_P(
    Lut, CpuRefusesPrepared,
    ::testing::Values(
        PreparedRefusal{"type_4", [](Inputs& in) { in.type = static_cast<Type>(4); },
                        "invalid cube pixelformat (processPrepared)"},
        PreparedRefusal{"no_raw", [](Inputs& in) { in.raw = nullptr; },
                        "invalid raw pixelformat (cudaCubalizePrepared)"},
        PreparedRefusal{"no_lut", [](Inputs& in) { in.lut = nullptr; },
                        "invalid lut pixelformat (cudaCubalizePrepared)"},
        PreparedRefusal{"raw_of_16_bit_signed",
                        [](Inputs& in) { in.raw = hd::GenericData<short>::create(4, 5, 1, host)->freeze(); },
                        "invalid raw pixelformat (cudaCubalizePrepared)"},
        PreparedRefusal{"lut_of_floats", [](Inputs& in) { in.lut = frozen(cv::Mat::zeros(2, 3, CV_32FC1)); },
                        "invalid lut pixelformat (cudaCubalizePrepared)"},
        PreparedRefusal{"raw_info_of_8_bit",
                        [](Inputs& in) {
                            // The size matches the frame and the four factors match the four
                            // channels, which leaves the 8-bit element type as the one fault.
                            in.raw_info = frozen(cv::Mat::zeros(4, 5, CV_8UC1));
                            in.factors = dp::test::factors_of({1, 1, 1, 1});
                        },
                        "invalid raw info pixelformat (cudaCubalizePrepared)"},
        PreparedRefusal{"factors_of_16_bit",
                        [](Inputs& in) {
                            in.raw_info = frozen(cv::Mat::zeros(4, 5, CV_16UC1));
                            // Four values, the right number for the table, so the refusal is for
                            // the element type and not for the count.
                            in.factors = frozen(cv::Mat::zeros(1, 4, CV_16UC1));
                        },
                        "invalid sprad factors pixelformat (cudaCubalizePrepared)"},
        PreparedRefusal{"factors_without_raw_info",
                        [](Inputs& in) {
                            in.factors = dp::test::factors_of({1, 1, 1, 1});
                        },
                        "sprad factors are given but raw info isn't (cudaCubalizePrepared)"},
        PreparedRefusal{"raw_info_without_factors",
                        [](Inputs& in) { in.raw_info = frozen(cv::Mat::zeros(4, 5, CV_16UC1)); },
                        "raw info is given but sprad factors aren't (cudaCubalizePrepared)"},
        PreparedRefusal{"three_factors_for_four_wavelengths",
                        [](Inputs& in) {
                            in.raw_info = frozen(cv::Mat::zeros(4, 5, CV_16UC1));
                            in.factors = dp::test::factors_of({1, 1, 1});
                        },
                        "number of sprad factors differs from number of wavelengths (cudaCubalizePrepared)"},
        PreparedRefusal{"channel_past_the_last", [](Inputs& in) { in.channel = 4; },
                        "selected channel beyond the lut channels (processPrepared)"},
        PreparedRefusal{"raw_info_smaller_than_the_frame",
                        [](Inputs& in) {
                            // 4 x 4 against the frame's 4 x 5: one column short, with the element
                            // type and the number of factors correct.
                            in.raw_info = frozen(cv::Mat::zeros(4, 4, CV_16UC1));
                            in.factors = dp::test::factors_of({1, 1, 1, 1});
                        },
                        "raw info dims differ from the raw frame (processPrepared)"},
        PreparedRefusal{"info_image_of_another_size",
                        [](Inputs& in) { in.offsets.add_info(cv::Mat::zeros(3, 2, CV_16UC1)); },
                        "info image size differs from the cube (processPrepared)"}),
    [](const auto& row) { return std::string(row.param.name); });

// Stands outside the table because the exception is another type, exception_corrupted_data, while
// the table's test expects exception_invalid_argument. The image has the cube's 2 rows and 3
// columns, so the size check can't be what throws.
TEST(CpuRefusesPrepared, InfoImageOfAnotherElementType)
{
    Inputs in;
    in.offsets.add_info(cv::Mat::zeros(2, 3, CV_8UC1));
    EXPECT_THROW(
        dp::CpuLutProcessor().processPrepared(in.raw, nullptr, nullptr, in.lut, in.offsets, in.type, std::nullopt),
        halvex::common::exception_corrupted_data);
}

// cubalizePrepared on buffers of the caller's: every refusal leaves cube and info layer as they were.
struct ApplyRefusal {
    const char* name;
    // Takes the pointers by reference, so a row can put another buffer, or null, in the place of
    // the one the test made.
    std::function<void(std::shared_ptr<hd::IGenericData>& cube, std::shared_ptr<hd::IGenericData>& info,
                       std::optional<unsigned long>& channel)>
        spoil;
    const char* message;
};

class CpuRefusesApply : public ::testing::TestWithParam<ApplyRefusal> {};

// Marks the caller's buffers after the row has spoiled them, copies them, makes the refused call
// and compares the buffers with the copies.
TEST_P(CpuRefusesApply, AndWritesNothing)
{
    const Inputs in;
    // Rows, columns, channels: 2, 3, 4 fits the table of Inputs, and the info layer has the same
    // rows and columns with one channel.
    std::shared_ptr<hd::IGenericData> cube = hd::GenericData<unsigned short>::create(2, 3, 4, host);
    std::shared_ptr<hd::IGenericData> info = hd::GenericData<unsigned short>::create(2, 3, 1, host);
    std::optional<unsigned long> channel;
    GetParam().spoil(cube, info, channel);
    cv::Mat cube_before;
    cv::Mat info_before;
    // The cast gives null for a missing cube and for one of doubles. The copy then stays empty and
    // the comparison at the end is skipped.
    if (auto* c = dynamic_cast<hd::GenericData<unsigned short>*>(cube.get())) {
        // 11 here and 22 in the info layer differ from the 7 the table would project, so a voxel
        // written before the refusal shows up in the comparison.
        c->_getMatHeader().setTo(cv::Scalar(11));
        cube_before = c->getMatCopy();
    }
    if (auto* i = dynamic_cast<hd::GenericData<unsigned short>*>(info.get())) {
        i->_getMatHeader().setTo(cv::Scalar(22));
        info_before = i->getMatCopy();
    }
    halvex::test::expect_refusal<halvex::common::exception_invalid_argument>(
        [&] { dp::CpuLutProcessor().cubalize(cube, info, in.raw, in.lut, channel); }, GetParam().message);
    if (!cube_before.empty()) {
        EXPECT_TRUE(dp::test::same_bits(cube->getMatCopy(), cube_before));
    }
    if (!info_before.empty()) {
        EXPECT_TRUE(dp::test::same_bits(info->getMatCopy(), info_before));
    }
}

// The generic lambdas name just the argument they change. With no channel selected the cube needs
// all four channels of the table, hence the refusal of a one-channel cube. The const cast of the
// frozen cube merely makes its pointer fit the parameter.
INSTANTIATE_TEST_SUITE_P(
    Lut, CpuRefusesApply,
    ::testing::Values(
        ApplyRefusal{"no_cube", [](auto& cube, auto&, auto&) { cube = nullptr; },
                     "invalid cube pixelformat (cudaCubalizePrepared)"},
        ApplyRefusal{"cube_of_doubles",
                     [](auto& cube, auto&, auto&) { cube = hd::GenericData<double>::create(2, 3, 4, host); },
                     "invalid cube pixelformat (cudaCubalizePrepared)"},
        ApplyRefusal{"read_only_cube",
                     [](auto& cube, auto&, auto&) { cube = std::const_pointer_cast<hd::IGenericData>(cube->freeze()); },
                     "invalid cube pixelformat (cudaCubalizePrepared)"},
        ApplyRefusal{"info_of_floats",
                     [](auto&, auto& info, auto&) { info = hd::GenericData<float>::create(2, 3, 1, host); },
                     "invalid info pixelformat (cudaCubalizePrepared)"},
        ApplyRefusal{"channel_past_the_last", [](auto&, auto&, auto& channel) { channel = 4; },
                     "selected channel beyond the lut channels (cudaCubalizePrepared)"},
        ApplyRefusal{"cube_of_one_channel_for_all",
                     [](auto& cube, auto&, auto&) { cube = hd::GenericData<unsigned short>::create(2, 3, 1, host); },
                     "cube dims differ from the lut (cudaCubalizePrepared)"},
        ApplyRefusal{"cube_of_other_rows",
                     [](auto& cube, auto&, auto&) { cube = hd::GenericData<unsigned short>::create(3, 3, 4, host); },
                     "cube dims differ from the lut (cudaCubalizePrepared)"},
        ApplyRefusal{"info_narrower_than_the_cube",
                     [](auto&, auto& info, auto&) { info = hd::GenericData<unsigned short>::create(2, 2, 1, host); },
                     "info dims differ from the cube (cudaCubalizePrepared)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CpuRefusesApply, EmptyRawFrameForATableWithVoxels)
{
    const Inputs in;
    auto cube = hd::GenericData<unsigned short>::create(2, 3, 4, host);
    auto info = hd::GenericData<unsigned short>::create(2, 3, 1, host);
    // A 0 x 0 frame of the right element type. Cube and info layer fit the table, whose 24 voxels
    // would have no pixel to read.
    const hd_ptr empty = hd::GenericData<unsigned short>::create(0, 0, 1, host)->freeze();
    halvex::test::expect_refusal<halvex::common::exception_invalid_argument>(
        [&] { dp::CpuLutProcessor().cubalize(cube, info, empty, in.lut, std::nullopt); },
        "raw frame is empty (cudaCubalizePrepared)");
}
}  // namespace
