#include "spectral_correlation.hpp"

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace halvex::userplugin {
namespace {
float label_of(bool match, const correlation_window& w)
{
    return match ? w.match_label : w.nomatch_label;
}

/// The mean of the reference over the window, summed in double precision.
double reference_mean(const float* reference, const correlation_window& w)
{
    double sum = 0.0;
    for (std::size_t b = w.first; b <= w.last; ++b) {
        sum += reference[b];
    }
    return sum / static_cast<double>(w.last - w.first + 1);
}
}  // namespace

void spectral_angle_labels(const float* in, std::size_t pixels, const float* reference, const correlation_window& w,
                           float* labels)
{
    const std::size_t n = w.last - w.first + 1;
    const auto mean = static_cast<float>(reference_mean(reference, w));
    std::vector<float> r(n);
    float reference_norm_squared = 0.0F;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = reference[w.first + i] / mean;
        reference_norm_squared += r[i] * r[i];
    }
    const float reference_norm = std::sqrt(reference_norm_squared);
    const double limit = 1.0 - static_cast<double>(w.threshold);
    const auto count = static_cast<float>(n);
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* x = in + p * w.bands + w.first;
        // Two passes, dividing each value by the mean before the products: folding the mean out of the sums is
        // equal only in exact arithmetic, and its last bits can move an angle across the limit. A window summing
        // to 0 divides by 0: NaN, no match.
        float sum = 0.0F;
        for (std::size_t i = 0; i < n; ++i) {
            sum += x[i];
        }
        const float pixel_mean = sum / count;
        float dot = 0.0F;
        float norm_squared = 0.0F;
        for (std::size_t i = 0; i < n; ++i) {
            const float v = x[i] / pixel_mean;
            dot += r[i] * v;
            norm_squared += v * v;
        }
        float cosine = dot / (std::sqrt(norm_squared) * reference_norm);
        // Rounding can carry the cosine of a pixel proportional to the reference just past 1; NaN stays NaN.
        if (cosine > 1.0F) {
            cosine = 1.0F;
        } else if (cosine < -1.0F) {
            cosine = -1.0F;
        }
        const float angle = std::acos(cosine);
        labels[p] = label_of(static_cast<double>(angle) <= limit, w);
    }
}

void pearson_labels(const float* in, std::size_t pixels, const float* reference, const correlation_window& w,
                    float* labels)
{
    const auto n = static_cast<double>(w.last - w.first + 1);
    const double r_mean = reference_mean(reference, w);
    double reference_spread = 0.0;
    for (std::size_t b = w.first; b <= w.last; ++b) {
        const double d = reference[b] - r_mean;
        reference_spread += d * d;
    }
    const double reference_deviation = std::sqrt(reference_spread / n);
    const double bound = (static_cast<double>(w.threshold) + 1.0) * 0.5;
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* x = in + p * w.bands;
        double sum = 0.0;
        double product = 0.0;
        for (std::size_t b = w.first; b <= w.last; ++b) {
            sum += x[b];
            product += static_cast<double>(reference[b]) * x[b];
        }
        const double mean = sum / n;
        double spread = 0.0;
        for (std::size_t b = w.first; b <= w.last; ++b) {
            const double d = x[b] - mean;
            spread += d * d;
        }
        const double rho = (product / n - mean * r_mean) / (std::sqrt(spread / n) * reference_deviation);
        labels[p] = label_of(rho <= bound, w);
    }
}

void euclidean_labels(const float* in, std::size_t pixels, const float* reference, const correlation_window& w,
                      float* labels)
{
    const auto n = static_cast<double>(w.last - w.first + 1);
    const double r_mean = reference_mean(reference, w);
    const double limit = 1.0 - static_cast<double>(w.threshold);
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* x = in + p * w.bands;
        double sum = 0.0;
        for (std::size_t b = w.first; b <= w.last; ++b) {
            sum += x[b];
        }
        const double mean = sum / n;
        double distance_squared = 0.0;
        for (std::size_t b = w.first; b <= w.last; ++b) {
            const double d = reference[b] / r_mean - x[b] / mean;
            distance_squared += d * d;
        }
        labels[p] = label_of(std::sqrt(distance_squared) <= limit, w);
    }
}

void remove_small_regions(float* labels, std::uint64_t columns, std::uint64_t rows, std::int32_t min_result_size,
                          float match_label, float nomatch_label)
{
    if (min_result_size <= 1 || columns == 0 || rows == 0) {
        return;
    }
    cv::Mat image(static_cast<int>(rows), static_cast<int>(columns), CV_32FC1, labels);
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(min_result_size, min_result_size));
    // Opening removes small regions of the greater label, closing those of the smaller one: always the match's.
    const int operation = match_label > nomatch_label ? cv::MORPH_OPEN : cv::MORPH_CLOSE;
    cv::morphologyEx(image, image, operation, square, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                     cv::morphologyDefaultBorderValue());
}
}  // namespace halvex::userplugin
