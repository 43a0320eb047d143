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

namespace spectral_correlation_detail {
/// The labels of `count` pixels from `x` on (stride `bands`), each pixel's sums in band order as the definition
/// has them: the window's mean, then each value divided by it before the products. The pixels' sums are
/// independent chains, interleaved so that one pixel's additions need not wait for each other's latency.
template <std::size_t count>
void angle_labels_of(const float* x, std::size_t bands, const std::vector<float>& r, float reference_norm, double limit,
                     const correlation_window& w, float* labels)
{
    const std::size_t n = r.size();
    const auto bands_counted = static_cast<float>(n);
    float mean[count];
    for (std::size_t k = 0; k < count; ++k) {
        mean[k] = 0.0F;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < count; ++k) {
            mean[k] += x[k * bands + i];
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        mean[k] /= bands_counted;
    }
    float dot[count];
    float norm_squared[count];
    for (std::size_t k = 0; k < count; ++k) {
        dot[k] = 0.0F;
        norm_squared[k] = 0.0F;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < count; ++k) {
            // A window summing to 0 divides by 0: NaN, no match.
            const float v = x[k * bands + i] / mean[k];
            dot[k] += r[i] * v;
            norm_squared[k] += v * v;
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        float cosine = dot[k] / (std::sqrt(norm_squared[k]) * reference_norm);
        // Rounding can carry the cosine of a pixel proportional to the reference just past 1; NaN stays NaN.
        if (cosine > 1.0F) {
            cosine = 1.0F;
        } else if (cosine < -1.0F) {
            cosine = -1.0F;
        }
        const float angle = std::acos(cosine);
        labels[k] = label_of(static_cast<double>(angle) <= limit, w);
    }
}
}  // namespace spectral_correlation_detail

void spectral_angle_labels(const float* in, std::size_t pixels, const float* reference, const correlation_window& w,
                           float* labels)
{
    using spectral_correlation_detail::angle_labels_of;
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
    // Dividing by the mean before the products, not folding it out of the sums: the two are equal only in exact
    // arithmetic, and the last bits can move an angle across the limit.
    constexpr std::size_t group = 8;
    std::size_t p = 0;
    for (; p + group <= pixels; p += group) {
        angle_labels_of<group>(in + p * w.bands + w.first, w.bands, r, reference_norm, limit, w, labels + p);
    }
    for (; p < pixels; ++p) {
        angle_labels_of<1>(in + p * w.bands + w.first, w.bands, r, reference_norm, limit, w, labels + p);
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
