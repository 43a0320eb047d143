/*
 * Exercises the GenericData container itself: how it is created from dimensions, existing memory
 * or an OpenCV matrix, how at turns column, row and channel into a buffer index, and how moveTo
 * replaces its memory block. Much of it concerns ownership, that is, whether two objects see the
 * same bytes after a step. Pointer equality and writes through one side are used to tell. Where
 * the outcome depends on the presence of a device, expected_type or gpu_route selects the expected
 * value, so these tests run on both routes.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_helper.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/data/types/memory_host.hpp>

#include "test_support.hpp"

namespace halvex::data {
namespace {

using testing::args_for;
using testing::expected_type;
using testing::gpu_route;

TEST(GenericData, CreateFromDimensionsReportsItsShape)
{
    // The array form is ordered columns, rows, channels, unlike the overload with separate
    // numbers, which starts with rows. The total is 4 * 3 * 2 elements of 4 bytes, 96 bytes.
    const std::uint64_t dims[3] = {4, 3, 2};
    auto item = GenericData<float>::create(dims, args_for(Host));
    EXPECT_EQ(item->getColumns(), 4U);
    EXPECT_EQ(item->getRows(), 3U);
    EXPECT_EQ(item->getChannels(), 2U);
    EXPECT_EQ(item->bytes(), 4U);
    EXPECT_EQ(item->totalBytes(), 96U);
    EXPECT_EQ(item->length(), 24U);
    EXPECT_EQ(item->size()[0], 4U);
    EXPECT_EQ(item->size()[1], 3U);
    EXPECT_EQ(item->size()[2], 2U);
    EXPECT_TRUE(static_cast<bool>(*item));
    EXPECT_EQ(item->getMemoryLayout(), RowColumnChannel);
}

TEST(GenericData, ConstructorWithoutMemoryTakesHostMemoryOfTheExactSize)
{
    // A null memory pointer is a valid argument here: the constructor allocates 3 * 5 * 2 elements
    // of 2 bytes, 60 bytes, itself.
    GenericData<unsigned short> item(3, 5, 2, nullptr, false, RowColumnChannel);
    EXPECT_EQ(item.getMemoryType(), Host);
    EXPECT_EQ(item.totalBytes(), 3U * 5U * 2U * 2U);
}

TEST(GenericData, MemoryOfTheWrongSizeIsRefused)
{
    // The shape needs 3 * 4 * 2 = 24 bytes. One byte less and one byte more are both refused, so
    // spare room is not tolerated either.
    for (std::uint64_t bytes : {23U, 25U}) {
        auto memory = MemoryFactory::create(bytes, args_for(Host));
        EXPECT_THROW_MESSAGE(GenericData<unsigned char>::create(3, 4, 2, memory), common::exception_corrupted_data,
                             "corrupted data exception");
    }
}

TEST(GenericData, OverflowingDimensionsAreCorruptData)
{
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 2;
    EXPECT_THROW_MESSAGE(GenericData<float>::create(huge, 4, 1, args_for(Host)), common::exception_corrupted_data,
                         "corrupted data exception");
    // In 64 bits, 2^32 times 2^32 wraps to 0, so a careless size computation would find that this
    // empty block fits. The overflow has to be noticed before the sizes are compared.
    auto memory = MemoryFactory::create(0, args_for(Host));
    EXPECT_THROW((GenericData<double>(1ULL << 32, 1ULL << 32, 2, memory, false, RowColumnChannel)),
                 common::exception_corrupted_data);
}

// Columns 4, rows 3, channels 2: where (2, 1, 1) and (3, 1, 0) lie in each layout.
struct LayoutIndex {
    const char* name;
    MemoryLayout layout;
    // Buffer index of column 2, row 1, channel 1. The layout's name lists the axes from outermost
    // to innermost: RowColumnChannel gives 1 * 8 + 2 * 2 + 1 = 13, and ChannelRowColumn gives 1 *
    // 12 + 1 * 4 + 2 = 18.
    std::uint64_t index_2_1_1;
    std::uint64_t index_3_1_0;
    friend void PrintTo(const LayoutIndex& row, std::ostream* out) { *out << row.name; }
};

class GenericDataLayout : public ::testing::TestWithParam<LayoutIndex> {};

TEST_P(GenericDataLayout, AtAddressesTheElementOfTheLayoutTable)
{
    const LayoutIndex row = GetParam();
    auto item = GenericData<int>::create(3, 4, 2, args_for(Host, true), false, row.layout);
    item->at(2, 1, 1) = 11;
    item->at(3, 1, 0) = 22;
    const auto* elements = static_cast<const int*>(item->get_const_anonymous());
    EXPECT_EQ(elements[row.index_2_1_1], 11);
    EXPECT_EQ(elements[row.index_3_1_0], 22);
    // The free function takes columns, rows and channels, then the position in the same order, and
    // must agree with at.
    EXPECT_EQ(element_index(row.layout, 4, 3, 2, 2, 1, 1), row.index_2_1_1);
}

INSTANTIATE_TEST_SUITE_P(SixLayouts, GenericDataLayout,
                         ::testing::Values(LayoutIndex{"RowColumnChannel", RowColumnChannel, 13, 14},
                                           LayoutIndex{"ColumnRowChannel", ColumnRowChannel, 15, 20},
                                           LayoutIndex{"ColumnChannelRow", ColumnChannelRow, 16, 19},
                                           LayoutIndex{"ChannelColumnRow", ChannelColumnRow, 19, 10},
                                           LayoutIndex{"RowChannelColumn", RowChannelColumn, 14, 11},
                                           LayoutIndex{"ChannelRowColumn", ChannelRowColumn, 18, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GenericData, AtRefusesInvalidLayoutsAndIndicesOutside)
{
    // Neither number is a valid layout. Creation accepts them, since the size does not depend on
    // the layout; the error appears when an element is addressed.
    for (int value : {3, 64}) {
        auto item = GenericData<float>::create(3, 4, 2, args_for(Host), false, static_cast<MemoryLayout>(value));
        EXPECT_THROW_MESSAGE(item->at(0, 0, 0), common::exception_enum_not_handled,
                             "Unknown or invalid memory layout!");
    }
    auto item = GenericData<float>::create(3, 4, 2, args_for(Host));
    // The last valid position. The three calls below then step one past the end on one axis at a
    // time.
    EXPECT_NO_THROW(item->at(3, 2, 1));
    EXPECT_THROW(item->at(4, 0, 0), common::exception_invalid_argument);
    EXPECT_THROW(item->at(0, 3, 0), common::exception_invalid_argument);
    EXPECT_THROW(item->at(0, 0, 2), common::exception_invalid_argument);
}

TEST(GenericData, PersistentFlagDecidesThePersistenceClass)
{
    auto item = GenericData<double>::create(1, 1, 1, args_for(Host));
    EXPECT_EQ(item->getDataPersistancy(), Permanent);
    item->persistent = false;
    EXPECT_EQ(item->getDataPersistancy(), Derived);
}

TEST(GenericData, CreatedItemsCanHandOutThemselves)
{
    auto item = GenericData<float>::create(2, 2, 1, args_for(Host));
    // shared_from_this needs an object already owned by a shared_ptr, which create provides.
    EXPECT_EQ(item->shared_from_this(), item);
}

TEST(GenericData, MoveToTheSameTypeKeepsTheSharedBlock)
{
    auto item = GenericData<float>::create(2, 3, 1, args_for(CudaOptimized));
    auto sharing = GenericData<const float>::create(2, 3, 1, item->memory());
    const auto before = item->memory();
    // Asks for the type the item really has, not for CudaOptimized, so that the request is also a
    // no-op where the item ended up in host memory.
    item->moveTo(args_for(item->getMemoryType()));
    EXPECT_EQ(item->memory(), before);
    EXPECT_EQ(sharing->memory(), before);
}

TEST(GenericData, MoveToAnotherTypeCopiesAndLeavesSharersOnTheOldBlock)
{
    auto item = GenericData<float>::create(2, 3, 1, args_for(Host));
    for (std::uint64_t i = 0; i < 6; ++i) {
        item->at(i % 3, i / 3, 0) = static_cast<float>(i);
    }
    auto sharing = GenericData<const float>::create(2, 3, 1, item->memory());
    // Holding the old block keeps it alive, so its address cannot be reused and the inequality
    // check below is reliable.
    const auto before = item->memory();
    item->moveTo(args_for(CudaManaged));
    EXPECT_EQ(item->getMemoryType(), expected_type(CudaManaged));
    EXPECT_NE(item->memory(), before);  // on the host route a new host block on every call
    EXPECT_EQ(sharing->memory(), before);
    const auto* moved = static_cast<const float*>(item->get_const_anonymous());
    for (std::uint64_t i = 0; i < 6; ++i) {
        EXPECT_EQ(moved[i], static_cast<float>(i));
    }
}

TEST(GenericData, HostMemoryHasNoDeviceSide)
{
    auto item = GenericData<float>::create(1, 1, 1, args_for(Host));
    EXPECT_THROW(item->get_const_device_anonymous(), common::exception_implementation_error);
    EXPECT_THROW(item->get_cuda_stream(), common::exception_implementation_error);
}

TEST(GenericData, CreateFromMatrixTakesItsShape)
{
    cv::Mat frame(10, 20, CV_16UC3, cv::Scalar(1, 2, 3));
    auto item = GenericData<unsigned short>::create(frame, args_for(Host));
    EXPECT_EQ(item->getRows(), 10U);
    EXPECT_EQ(item->getColumns(), 20U);
    EXPECT_EQ(item->getChannels(), 3U);
    // The last pixel's third channel. OpenCV interleaves channels within a pixel and stores row
    // after row, which is the order of RowColumnChannel.
    EXPECT_EQ(item->at(19, 9, 2), 3);
}

TEST(GenericData, CreateFromMatrixRefusesAnotherDepth)
{
    cv::Mat bytes(10, 20, CV_8UC3);
    EXPECT_THROW(GenericData<unsigned short>::create(bytes, args_for(Host)), common::exception_invalid_argument);
    // The same element size as unsigned short, so this shows that the depth is compared and not
    // just the byte count.
    cv::Mat signed_words(4, 4, CV_16SC1);
    EXPECT_THROW(GenericData<unsigned short>::create(signed_words, args_for(Host)), common::exception_invalid_argument);
}

TEST(GenericData, NoCopySharesTheMatrixPixelsOnTheHost)
{
    cv::Mat frame(4, 5, CV_16UC1, cv::Scalar(0));
    auto args = args_for(Host);
    args.noCopy = true;
    auto shared = GenericData<unsigned short>::create(frame, args);
    shared->at(1, 2, 0) = 77;
    // OpenCV takes the row first, at the column first, so (2, 1) and (1, 2, 0) are the same pixel.
    // The write shows up in frame because the pixels are shared; the later write to the copy does
    // not.
    EXPECT_EQ(frame.at<unsigned short>(2, 1), 77);

    auto copied = GenericData<unsigned short>::create(frame, args_for(Host));
    copied->at(1, 2, 0) = 5;
    EXPECT_EQ(frame.at<unsigned short>(2, 1), 77);
}

TEST(GenericData, MatrixRegionIsCopiedRowByRowAndNeverShared)
{
    cv::Mat whole(6, 8, CV_32FC1);
    for (int r = 0; r < whole.rows; ++r) {
        for (int c = 0; c < whole.cols; ++c) {
            whole.at<float>(r, c) = static_cast<float>(r * 100 + c);
        }
    }
    const cv::Mat region = whole(cv::Rect(2, 1, 3, 4));  // 4 rows, 3 columns, not continuous
    ASSERT_FALSE(region.isContinuous());
    for (MemoryType type : {Host, CudaOptimized}) {
        auto item = GenericData<float>::create(region, args_for(type));
        EXPECT_EQ(item->getMemoryType(), expected_type(type));
        ASSERT_EQ(item->getRows(), 4U);
        ASSERT_EQ(item->getColumns(), 3U);
        const auto* elements = static_cast<const float*>(item->get_const_anonymous());
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 3; ++c) {
                // The region starts at row 1, column 2 of the whole, so its first row is 102, 103,
                // 104 and the next begins with 202. Element 3 tells a correct copy from a flat
                // one, which would run on into 105.
                EXPECT_EQ(elements[r * 3 + c], static_cast<float>((r + 1) * 100 + c + 2));
            }
        }
    }
    auto args = args_for(Host);
    args.noCopy = true;
    // Sharing is impossible because the region's rows have gaps between them, so noCopy is refused
    // instead of being quietly ignored.
    EXPECT_THROW(GenericData<float>::create(region, args), common::exception_invalid_argument);
}

TEST(GenericData, MatrixIntoCudaMemoryIsACopy)
{
    cv::Mat frame(2, 3, CV_8UC1, cv::Scalar(9));
    auto args = args_for(CudaOptimized);
    args.noCopy = true;  // only honoured when the data stays on the host
    auto item = GenericData<unsigned char>::create(frame, args);
    EXPECT_EQ(item->getMemoryType(), expected_type(CudaOptimized));
    item->at(0, 0, 0) = 1;
    // On the device route the item has its own data and frame keeps 9. On the host route the
    // request ends in host memory, noCopy takes effect and the write of 1 reaches frame.
    EXPECT_EQ(frame.at<unsigned char>(0, 0), gpu_route() ? 9 : 1);
}

TEST(GenericData, AllocateSliceIsOneChannelInTheSourcesMemoryType)
{
    // The layout and the flag differ from those expected of the slice, so the checks below show
    // that only rows, columns and memory type are taken from the source.
    auto source = GenericData<float>::create(480, 640, 25, args_for(CudaManaged), true, ChannelRowColumn);
    auto slice = computation::GenericDataHelper<unsigned char>::allocation::allocate_slice(source.get());
    EXPECT_EQ(slice->getColumns(), 640U);
    EXPECT_EQ(slice->getRows(), 480U);
    EXPECT_EQ(slice->getChannels(), 1U);
    EXPECT_EQ(slice->getMemoryLayout(), RowColumnChannel);
    EXPECT_FALSE(slice->get_forceNoFragment());
    EXPECT_EQ(slice->getMemoryType(), source->getMemoryType());
}

}  // namespace
}  // namespace halvex::data
