#pragma once
// Small image-alignment helpers of the distance and pan-offset searches: edges with thresholds taken from the image's
// own mean, and the peak of a correlation as a shift from the image centre.
#include <utility>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <halvex/common/export.hpp>

namespace halvex::computation {
/// Canny edges of an 8-bit or 16-bit (12-bit scale, divided by 16) one-channel image, thresholds (1 -/+ sigma) times
/// the mean of the 8-bit image, clamped to 0..255. Returns a float image of 0 and 255. Throws
/// exception_enum_not_handled for any other image type.
HALVEX_EXPORT cv::Mat auto_canny(const cv::Mat& image, double sigma);
/// The correlation (template not flipped) of `image` with `templ`, anchored at the template centre, border
/// reflected without repeating the edge; same size and depth as `image`.
HALVEX_EXPORT cv::Mat cross_correlation(const cv::Mat& image, const cv::Mat& templ);
/// The first maximum of `correlation` as a shift from the image centre (truncated toward zero) and its value.
HALVEX_EXPORT std::pair<cv::Point2f, double> cross_correlation_shift(const cv::Mat& correlation);
}  // namespace halvex::computation
