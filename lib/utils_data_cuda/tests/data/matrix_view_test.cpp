/*
 * Checks how GenericData presents its buffer as an OpenCV matrix. The two-dimensional view follows
 * the memory layout: the outermost axis becomes the rows, the middle one the columns and the
 * innermost one the matrix channels, which brings in OpenCV's channel limit. Parameterised cases
 * cover the six layouts, and further tests cover writing through a view, independent copies, the
 * three-dimensional form, element type codes and refused types. The last test checks that a
 * read-only view shows device data without giving up the device copy.
 */
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/element_traits.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "test_support.hpp"

namespace halvex::data {
namespace {

using testing::args_for;

// A record that is no number, as camera modules instantiate GenericData for their tables.
struct Record {
    float a;
    float b;
    std::uint64_t c;
};

// View shape per layout: a float item of 300 columns, 200 rows and 3 channels.
struct ViewShape {
    const char* name;
    MemoryLayout layout;
    // The three extents differ, so swapped axes cannot go unnoticed. For ChannelRowColumn the
    // outermost 3 channels become rows, the 200 rows become columns and the 300 columns become
    // matrix channels.
    int mat_rows;
    int mat_cols;
    int mat_channels;
    friend void PrintTo(const ViewShape& row, std::ostream* out) { *out << row.name; }
};

class MatrixView : public ::testing::TestWithParam<ViewShape> {};

TEST_P(MatrixView, TwoDimensionalViewFollowsTheLayout)
{
    const ViewShape row = GetParam();
    auto item = GenericData<float>::create(200, 300, 3, args_for(Host), false, row.layout);
    const cv::Mat view = item->to_mat_const();
    EXPECT_EQ(view.rows, row.mat_rows);
    EXPECT_EQ(view.cols, row.mat_cols);
    EXPECT_EQ(view.channels(), row.mat_channels);
    EXPECT_EQ(view.depth(), CV_32F);
    EXPECT_TRUE(view.isContinuous());
    // The same address proves that the view is a header over the item's buffer and not a copy.
    EXPECT_EQ(view.data, item->get_const_anonymous());
    const cv::Mat writable = item->_getMatHeader();
    EXPECT_EQ(writable.size(), view.size());
    EXPECT_EQ(writable.type(), view.type());
}

INSTANTIATE_TEST_SUITE_P(Layouts, MatrixView,
                         ::testing::Values(ViewShape{"RowColumnChannel", RowColumnChannel, 200, 300, 3},
                                           ViewShape{"ColumnRowChannel", ColumnRowChannel, 300, 200, 3},
                                           ViewShape{"ColumnChannelRow", ColumnChannelRow, 300, 3, 200},
                                           ViewShape{"ChannelColumnRow", ChannelColumnRow, 3, 300, 200},
                                           ViewShape{"RowChannelColumn", RowChannelColumn, 200, 3, 300},
                                           ViewShape{"ChannelRowColumn", ChannelRowColumn, 3, 200, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatrixViewLimits, InnermostAxisMustBeOneTo511)
{
    // An innermost axis above 511 cannot be presented (OpenCV's channel limit): 640 columns in the layouts that
    // end in columns, 600 rows in those that end in rows.
    for (MemoryLayout layout : {RowChannelColumn, ChannelRowColumn}) {
        auto wide = GenericData<float>::create(480, 640, 3, args_for(Host), false, layout);
        EXPECT_THROW_MESSAGE(wide->to_mat_const(), common::exception_invalid_argument, "invalid argument exception");
    }
    for (MemoryLayout layout : {ColumnChannelRow, ChannelColumnRow}) {
        auto tall = GenericData<float>::create(600, 20, 3, args_for(Host), false, layout);
        EXPECT_THROW(tall->to_mat_const(), common::exception_invalid_argument);
    }
    // 640 columns do no harm here, because the innermost axis is the 3 channels.
    EXPECT_NO_THROW(GenericData<float>::create(480, 640, 3, args_for(Host))->to_mat_const());
    EXPECT_NO_THROW(GenericData<unsigned char>::create(1, 2, 511, args_for(Host))->to_mat_const());
    EXPECT_THROW(GenericData<unsigned char>::create(1, 2, 512, args_for(Host))->to_mat_const(),
                 common::exception_invalid_argument);
    // Zero channels are refused when the view is made, not when the item is created with no
    // elements.
    EXPECT_THROW(GenericData<unsigned char>::create(1, 2, 0, args_for(Host))->to_mat_const(),
                 common::exception_invalid_argument);
}

TEST(MatrixViewLimits, InvalidLayoutIsRefused)
{
    // Creating the item succeeds even with an invalid layout; the view and the copy are what
    // refuse it.
    auto item = GenericData<float>::create(2, 2, 1, args_for(Host), false, static_cast<MemoryLayout>(3));
    EXPECT_THROW_MESSAGE(item->to_mat_const(), common::exception_enum_not_handled,
                         "Memory object created with invalid memory layout argument");
    EXPECT_THROW(item->getMatCopy(), common::exception_enum_not_handled);
}

TEST(MatrixViewElements, PlaneLayoutPutsChannelsOnRows)
{
    // 50 rows, 100 columns and 200 channels. Column 7, row 3, channel 11 must therefore be found
    // in matrix row 11, matrix column 3, matrix channel 7.
    auto item = GenericData<float>::create(50, 100, 200, args_for(Host, true), false, ChannelRowColumn);
    item->at(7, 3, 11) = 42.0F;
    const cv::Mat view = item->to_mat_const();
    ASSERT_EQ(view.rows, 200);
    ASSERT_EQ(view.cols, 50);
    ASSERT_EQ(view.channels(), 100);
    EXPECT_EQ(view.ptr<float>(11, 3)[7], 42.0F);
}

TEST(MatrixViewElements, WritingThroughTheViewReachesTheItem)
{
    auto item = GenericData<unsigned short>::create(3, 4, 1, args_for(Host, true));
    cv::Mat view = item->_getMatHeader();
    // The matrix is addressed by row and column, the item by column and row, so both lines mean
    // the same element.
    view.at<unsigned short>(2, 1) = 7;
    EXPECT_EQ(item->at(1, 2, 0), 7);
}

TEST(MatrixViewElements, CopyIsIndependent)
{
    auto item = GenericData<double>::create(2, 2, 2, args_for(Host, true));
    cv::Mat copy = item->getMatCopy();
    EXPECT_NE(copy.data, item->get_const_anonymous());
    copy.at<cv::Vec2d>(0, 0)[0] = 5.0;
    // Nothing in this test writes to the item, so the check relies on its elements starting at
    // zero.
    EXPECT_EQ(item->at(0, 0, 0), 0.0);
}

TEST(MatrixViewElements, Unsigned32IsPresentedAsSigned)
{
    auto item = GenericData<unsigned int>::create(1, 1, 1, args_for(Host));
    // The largest unsigned value has all bits set. The view leaves the bits alone, so reading them
    // as signed gives -1; a caller has to reinterpret values above 2147483647.
    item->at(0, 0, 0) = 4294967295U;
    const cv::Mat view = item->to_mat_const();
    EXPECT_EQ(view.type(), CV_32SC1);
    EXPECT_EQ(view.at<int>(0, 0), -1);
}

TEST(MatrixViewElements, ThreeDimensionalViewIsColumnsRowsChannelsInEveryLayout)
{
    for (MemoryLayout layout :
         {RowColumnChannel, ColumnRowChannel, ColumnChannelRow, ChannelColumnRow, RowChannelColumn, ChannelRowColumn}) {
        auto item = GenericData<short>::create(2, 4, 5, args_for(Host), false, layout);
        // Unlike the two-dimensional view, the sizes here do not depend on the layout: 4 columns,
        // 2 rows, 5 channels. The extents are read from size because rows and cols are not
        // meaningful for a matrix with more than two dimensions.
        const cv::Mat view = item->to_mat_3d_const();
        ASSERT_EQ(view.dims, 3);
        EXPECT_EQ(view.size[0], 4);
        EXPECT_EQ(view.size[1], 2);
        EXPECT_EQ(view.size[2], 5);
        EXPECT_EQ(view.channels(), 1);
        EXPECT_EQ(view.depth(), CV_16S);
    }
}

TEST(MatrixViewElements, ReadOnlyItemsGiveTheSameType)
{
    auto item = GenericData<const unsigned char>::create(2, 3, 4, args_for(Host));
    EXPECT_EQ(item->to_mat_const().type(), CV_8UC4);
}

TEST(MatDatatype, CodesAndRefusals)
{
    // An OpenCV type code is the depth plus 8 times the channel count less one. CV_32F is 5, so
    // three channels give 5 + 2 * 8 = 21, and one channel of CV_8U gives 0.
    EXPECT_EQ(common::get_mat_datatype<float>(3), 21);
    EXPECT_EQ(common::get_mat_datatype<unsigned char>(1), 0);
    EXPECT_EQ(common::get_mat_datatype<const double>(2), CV_64FC2);
    EXPECT_EQ(common::get_mat_datatype<char>(1), CV_8SC1);
    EXPECT_EQ(common::get_mat_datatype<unsigned int>(511), CV_MAKETYPE(CV_32S, 511));
    EXPECT_THROW_MESSAGE(common::get_mat_datatype<unsigned int>(512), common::exception_invalid_argument,
                         "invalid argument exception");
    // long is refused for its type, since one channel is a valid count; the last check below
    // refuses a valid type for its count of zero.
    EXPECT_THROW(common::get_mat_datatype<long>(1), common::exception_invalid_argument);
    EXPECT_THROW(common::get_mat_datatype<unsigned long>(1), common::exception_invalid_argument);
    EXPECT_THROW(common::get_mat_datatype<float>(0), common::exception_invalid_argument);
}

TEST(MatrixViewRefusals, RecordsAndWideIntegersHaveNoView)
{
    auto records = GenericData<Record>::create(2, 2, 1, args_for(Host));
    EXPECT_THROW_MESSAGE(records->to_mat_const(), common::exception_implementation_error,
                         "implementation error exception");
    EXPECT_THROW(records->to_mat_3d_const(), common::exception_implementation_error);
    EXPECT_THROW(records->getMatCopy(), common::exception_implementation_error);
    // Two different errors: a record is no number at all and gives an implementation error, while
    // long is a number without a matching matrix depth and gives an invalid argument.
    auto wide = GenericData<long>::create(2, 2, 1, args_for(Host));
    EXPECT_THROW(wide->to_mat_const(), common::exception_invalid_argument);
}

TEST(MatrixViewRoutes, ViewOfDeviceDataShowsTheNewestBytes)
{
    if (!testing::gpu_route()) {
        GTEST_SKIP() << "no device side on the host route";
    }
    auto item = GenericData<float>::create(2, 2, 1, args_for(CudaOptimized, true));
    const float values[4] = {1.5F, 2.5F, 3.5F, 4.5F};
    // Writing through the device pointer leaves the host side out of date. The view must fetch the
    // new bytes before it exposes a host address, or the last element would not read 4.5.
    ASSERT_EQ(cudaMemcpy(item->memory()->get_mutable_device(), values, sizeof(values), cudaMemcpyHostToDevice),
              cudaSuccess);
    const cv::Mat view = item->to_mat_const();
    EXPECT_EQ(view.at<float>(1, 1), 4.5F);
    // A read-only view keeps the device copy valid.
    EXPECT_TRUE(item->memory()->is_on_device());
}

}  // namespace
}  // namespace halvex::data
