/*
 * Converts between OpenCV types and the typed buffers a measurement stores. Matrices, points and
 * scalars become new buffers with memory of their own, ready to be added as data items. In the
 * other direction an item is looked up by name and its first element is returned as a buffer or a
 * matrix, with an empty result instead of an exception when it is absent or of another kind.
 */
#include <halvex/data/measurement_conversions.hpp>

#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace halvex::data {

std::shared_ptr<IGenericData> genericdata_from_mat(const cv::Mat& matrix, bool)
{
    if (matrix.empty() || matrix.rows == 0 || matrix.cols == 0) {
        throw common::exception_cast_error(translate("Data to be casted is empty."), 1);
    }
    // The matrix's own copy is made continuous first; the item copies it again into memory of its own.
    const cv::Mat source = matrix.isContinuous() ? matrix : matrix.clone();
    // Depth and channel count must both match: 8 and 16 bit integers take one or three channels,
    // floats only one. A four-channel CV_8U matrix leaves the switch by its break and ends in the
    // same exception as an unknown depth.
    const int channels = source.channels();
    switch (source.depth()) {
    case CV_8U:
        if (channels == 1 || channels == 3) {
            return GenericData<unsigned char>::create(source, MemoryFactory::FactoryArgs{});
        }
        break;
    case CV_16U:
        if (channels == 1 || channels == 3) {
            return GenericData<unsigned short>::create(source, MemoryFactory::FactoryArgs{});
        }
        break;
    case CV_32F:
        if (channels == 1) {
            return GenericData<float>::create(source, MemoryFactory::FactoryArgs{});
        }
        break;
    default: break;
    }
    throw common::exception_cast_error(translate("Unsuppoted bit depth."), 1);
}

std::shared_ptr<const IGenericData> genericdata_from_measurement(const std::shared_ptr<const Measurement>& measurement,
                                                                 const std::string& name)
{
    if (!measurement) {
        return nullptr;
    }
    // The iterators come from separate getData() calls, so that method has to return a reference
    // to one map. front() needs no test, since the measurement stores no empty lists.
    const auto found = measurement->getData().find(name);
    if (found == measurement->getData().end()) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<const IGenericData>(found->second.front());
}

std::optional<cv::Mat> mat_from_measurement(const std::shared_ptr<const Measurement>& measurement,
                                            const std::string& name)
{
    const auto buffer = genericdata_from_measurement(measurement, name);
    if (!buffer || !*buffer) {
        return std::nullopt;
    }
    return buffer->to_mat_const();
}

std::shared_ptr<IGenericData> genericdata_from_point_list(const std::vector<cv::Point_<float>>& points)
{
    // One row per point, x and y side by side: the elements read x0, y0, x1, y1, ...
    auto item = GenericData<float>::create(points.size(), 2, 1, MemoryFactory::FactoryArgs{});
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The arguments of at() are column, row, channel, whereas create() takes the row count
        // first.
        item->at(0, i, 0) = points[i].x;
        item->at(1, i, 0) = points[i].y;
    }
    return item;
}

// Makes one column of two rows, not the row of two that a one-point list gives: (3, 4) has 3 in
// row 0 and 4 in row 1.
std::shared_ptr<IGenericData> genericdata_from_point(cv::Point_<float> point)
{
    auto item = GenericData<float>::create(2, 1, 1, MemoryFactory::FactoryArgs{});
    item->at(0, 0, 0) = point.x;
    item->at(0, 1, 0) = point.y;
    return item;
}

std::shared_ptr<IGenericData> genericdata_from_scalar(float value)
{
    auto item = GenericData<float>::create(1, 1, 1, MemoryFactory::FactoryArgs{});
    item->at(0, 0, 0) = value;
    return item;
}

}  // namespace halvex::data
