#pragma once
// Buffers for the look-up-table tests: tables, frames and the cube read back as matrices.
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/lut_table.hpp>

namespace halvex::delvane_processing::test {
namespace hd = ::halvex::data;

/// A read-only table of `records` (row, column, channel) in memory of type 2, laid out in `layout`.
inline std::shared_ptr<const hd::IGenericData> lut_of(const std::vector<delvane_common::lut_data_t>& records,
                                                      int columns, int rows, int channels,
                                                      hd::MemoryLayout layout = hd::RowColumnChannel)
{
    auto table = delvane_common::lut_table::create(
        static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(columns), static_cast<std::uint64_t>(channels),
        hd::MemoryFactory::FactoryArgs{hd::CudaOptimized}, false, layout);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            for (int k = 0; k < channels; ++k)
                table->at(x, y, k) = records[(static_cast<std::size_t>(y) * columns + x) * channels + k];
    return table->freeze();
}

/// A read-only buffer holding a copy of `image` (layout row-column-channel).
inline std::shared_ptr<const hd::IGenericData> frozen(const cv::Mat& image)
{
    return hd::genericdata_from_mat(image, false)->freeze();
}

/// Read-only factors, one per table channel: {1, 1, channels}.
inline std::shared_ptr<const hd::IGenericData> factors_of(const std::vector<float>& factors)
{
    auto buffer = hd::GenericData<float>::create(1, 1, factors.size(), hd::MemoryFactory::FactoryArgs{});
    for (std::size_t k = 0; k < factors.size(); ++k)
        buffer->at(0, 0, k) = factors[k];
    return buffer->freeze();
}

/// The cube (or info layer) as a matrix of rows x columns with its channels, copied out of host memory.
inline cv::Mat as_mat(const std::shared_ptr<hd::IGenericData>& item)
{
    return item->getMatCopy();
}

/// Whether two cubes hold the same bits, a NaN counting as equal to any NaN (its payload is not part of the result).
inline bool same_bits(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    if (a.depth() != CV_32F)
        return cv::norm(a, b, cv::NORM_INF) == 0;
    for (int y = 0; y < a.rows; ++y) {
        const float* pa = a.ptr<float>(y);
        const float* pb = b.ptr<float>(y);
        for (int i = 0; i < a.cols * a.channels(); ++i) {
            if (std::isnan(pa[i]) && std::isnan(pb[i]))
                continue;
            if (std::memcmp(&pa[i], &pb[i], sizeof(float)) != 0)
                return false;
        }
    }
    return true;
}
}  // namespace halvex::delvane_processing::test
