#pragma once
// A host reference of the spectral-angle labelling, written from its description and independent of the kernels
// and the library's conversion helpers: the host's own float rounding, std::fma and libm.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace halvex::cuda::computation::testing::reference {

/// The window's band values of T as the labelling reads them: integers up to 16 bits and floats exactly, unsigned
/// 32 bits rounded to the nearest float; doubles stay doubles.
template <typename T>
auto band_value(T x)
{
    if constexpr (std::is_same_v<T, double>) {
        return x;
    } else {
        return static_cast<float>(x);
    }
}

/// Angles in radians between every pixel of `cube` (pixels x channels elements) and `reference` over the bands
/// first to last (a non-empty window inside both), the cosine clamped into [-1, 1]; NaN where a window sums to 0.
/// The pixel's dot product and squared norm add each product with one rounding (fused multiply-add), or with two
/// where `fused_dot` or `fused_norm` is false.
template <typename T>
std::vector<float> spectral_angles(const std::vector<T>& cube, std::size_t channels,
                                   const std::vector<float>& reference, std::uint32_t first, std::uint32_t last,
                                   bool fused_dot = true, bool fused_norm = true)
{
    const auto count = static_cast<float>(last - first + 1);
    double reference_sum = 0.0;
    for (std::uint32_t b = first; b <= last; ++b) {
        reference_sum += static_cast<double>(reference[b]);
    }
    const auto reference_mean = static_cast<float>(reference_sum / static_cast<double>(last - first + 1));
    std::vector<float> normalised;
    for (const float r : reference) {
        normalised.push_back(r / reference_mean);
    }
    float reference_norm_squared = 0.0f;
    for (std::uint32_t b = first; b <= last; ++b) {
        const float square = normalised[b] * normalised[b];
        reference_norm_squared = reference_norm_squared + square;
    }
    const float reference_norm = std::sqrt(reference_norm_squared);

    std::vector<float> angles;
    for (std::size_t base = 0; base + channels <= cube.size(); base += channels) {
        float sum = 0.0f;
        for (std::uint32_t b = first; b <= last; ++b) {
            sum = static_cast<float>(sum + band_value(cube[base + b]));  // a double sum rounds once per band
        }
        const float mean = sum / count;
        float dot = 0.0f;
        float norm_squared = 0.0f;
        for (std::uint32_t b = first; b <= last; ++b) {
            const auto x = band_value(cube[base + b]);
            const float v = std::is_same_v<T, double> ? static_cast<float>(x / static_cast<double>(mean))
                                                      : static_cast<float>(x) / mean;
            dot = fused_dot ? std::fma(normalised[b], v, dot) : normalised[b] * v + dot;
            norm_squared = fused_norm ? std::fma(v, v, norm_squared) : v * v + norm_squared;
        }
        const float root = std::sqrt(norm_squared);
        const float product = root * reference_norm;
        const float cosine = dot / product;
        angles.push_back(std::acos(std::isnan(cosine) ? cosine : std::fmax(-1.0f, std::fmin(1.0f, cosine))));
    }
    return angles;
}

/// A label as an output of U holds it: integers round half up and clamp, NaN giving 0.
template <typename U>
double label(float value)
{
    if constexpr (std::is_floating_point_v<U>) {
        return static_cast<double>(static_cast<U>(value));
    } else {
        const double shifted = std::floor(static_cast<double>(value) + 0.5);
        if (std::isnan(shifted) || shifted < 0.0) {
            return 0.0;
        }
        return std::fmin(shifted, static_cast<double>(std::numeric_limits<U>::max()));
    }
}

}  // namespace halvex::cuda::computation::testing::reference
