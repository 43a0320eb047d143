#pragma once
// Conversions between data items, OpenCV images and measurements.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::data {

/// A new buffer (layout RowColumnChannel) holding a copy of `matrix`: 8-bit or 16-bit unsigned with 1 or 3
/// channels, 32-bit float with 1 channel. Throws exception_cast_error "Data to be casted is empty." for an empty
/// matrix and "Unsuppoted bit depth." for any other type. `flag` has no effect.
HALVEX_EXPORT std::shared_ptr<IGenericData> genericdata_from_mat(const cv::Mat& matrix, bool flag);
/// The first element of item `name` as a read-only buffer; null when the measurement is null, the name absent or
/// the element no typed buffer.
HALVEX_EXPORT std::shared_ptr<const IGenericData>
genericdata_from_measurement(const std::shared_ptr<const Measurement>& measurement, const std::string& name);
/// The first element of item `name` as an image header over the item's host data (valid while the item lives);
/// no value when the measurement is null, the name absent or the element no typed buffer.
HALVEX_EXPORT std::optional<cv::Mat> mat_from_measurement(const std::shared_ptr<const Measurement>& measurement,
                                                          const std::string& name);
/// A float item of N rows and 2 columns: x then y of each point.
HALVEX_EXPORT std::shared_ptr<IGenericData> genericdata_from_point_list(const std::vector<cv::Point_<float>>& points);
/// A float item of 2 rows and 1 column: x, y.
HALVEX_EXPORT std::shared_ptr<IGenericData> genericdata_from_point(cv::Point_<float> point);
/// A float item of extents (1, 1, 1).
HALVEX_EXPORT std::shared_ptr<IGenericData> genericdata_from_scalar(float value);

/// Auto-exposure metrics of a continuous 8-bit or 16-bit frame.
struct ExposureMetrics {
    double mean;            ///< mean of the samples of the region with the largest sample sum
    std::uint64_t above;    ///< samples above the threshold
    double above_fraction;  ///< `above` divided by the samples taken
};
/// Samples every `step`-th pixel of each region (row-major within the region) starting at index step / 2 + 1;
/// with `binning` the regions are halved in each direction; 8-bit samples count times 16. Regions are clipped to
/// the frame. Throws exception_corrupted_data "Cannot calculate auto-exposure metric, data not continuous.",
/// exception_implementation_error "Unknown cv::Mat type in getMetrics" for other element types, and
/// exception_invalid_argument for a step of 0.
HALVEX_EXPORT ExposureMetrics getMetrics(const cv::Mat& frame, double threshold, std::uint32_t step,
                                         const std::vector<cv::Rect>& regions, bool binning);

}  // namespace halvex::data
