/*
 * Building blocks for finding the displacement between two images: float edge maps, their
 * unnormalised correlation, and the peak's distance from the centre of the correlation image.
 */
#include <halvex/computation/alignment.hpp>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "canny_thresholds.hpp"

namespace halvex::computation {
cv::Mat auto_canny(const cv::Mat& image, double sigma)
{
    double scale = 0.0;
    if (image.type() == CV_8UC1) {
        scale = 1.0;
    } else if (image.type() == CV_16UC1) {
        // Brings a 12-bit range to 8 bits: 1600 becomes 100, and values above 4095 saturate at
        // 255.
        scale = 1.0 / 16.0;
    } else {
        throw common::exception_enum_not_handled(translate("enum not handled exception"), 1);
    }
    cv::Mat bytes;
    image.convertTo(bytes, CV_8U, scale);
    const auto [lower, upper] = detail::canny_thresholds(cv::mean(bytes)[0], sigma);
    cv::Mat edges;
    cv::Canny(bytes, edges, lower, upper, 3, false);
    cv::Mat result;
    // Edges stay 0 or 255; as float, the products summed by cross_correlation do not saturate at
    // 255.
    edges.convertTo(result, CV_32F, 1.0, 0.0);
    return result;
}

cv::Mat cross_correlation(const cv::Mat& image, const cv::Mat& templ)
{
    cv::Mat result;
    // Depth -1 keeps the type of `image`; the anchor (-1, -1) is the centre of `templ`.
    cv::filter2D(image, result, -1, templ, cv::Point(-1, -1), 0.0, cv::BORDER_DEFAULT);
    return result;
}

std::pair<cv::Point2f, double> cross_correlation_shift(const cv::Mat& correlation)
{
    double max_value = 0.0;
    cv::Point max_location;
    cv::minMaxLoc(correlation, nullptr, &max_value, nullptr, &max_location);
    // Truncation goes towards zero: with 5 columns, peaks at 2 (-0.5) and 3 (0.5) both give no
    // shift.
    const cv::Point2f shift(static_cast<float>(std::trunc(max_location.x - correlation.cols * 0.5)),
                            static_cast<float>(std::trunc(max_location.y - correlation.rows * 0.5)));
    return {shift, max_value};
}
}  // namespace halvex::computation
