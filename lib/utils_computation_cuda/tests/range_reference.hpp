#pragma once
// A host reference of the band-range statistics, written from their definitions and independent of the kernels:
// the host's float arithmetic in the same order, std::fma where a step is one fused multiply-add, std::sqrt, and the
// element conversions of the cube arithmetic's reference.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/cuda/computation/range.hpp>

#include "cube_math_reference.hpp"

namespace halvex::cuda::computation::testing {

/// What a pixel's statistic reads: its values in the listed bands, in list order, and the wavelength arguments
/// derived from the caller's list.
template <typename T>
struct listed_pixel {
    std::vector<T> values;
    std::vector<float> wavelengths;  ///< of the listed bands, in list order; empty without a wavelength list
    float span = 0.0f;               ///< last listed wavelength minus the first, signed
};

/// The listed values of pixel p of a pixel-interleaved cube of `channels` channels.
template <typename T>
listed_pixel<T> list_pixel(const std::vector<T>& cube, std::size_t channels, std::size_t p,
                           const std::vector<std::uint32_t>& bands,
                           const std::optional<std::vector<std::uint32_t>>& wavelengths)
{
    listed_pixel<T> listed;
    for (const std::uint32_t b : bands) {
        listed.values.push_back(cube[p * channels + b]);
        if (wavelengths) {
            listed.wavelengths.push_back(static_cast<float>((*wavelengths)[b]));
        }
    }
    if (wavelengths && !bands.empty()) {
        listed.span = static_cast<float>(static_cast<std::int64_t>((*wavelengths)[bands.back()]) -
                                         static_cast<std::int64_t>((*wavelengths)[bands.front()]));
    }
    return listed;
}

namespace reference {

template <typename T>
float sum_of(const std::vector<T>& v)
{
    float acc = convert<float>(v[0]);
    for (std::size_t k = 1; k < v.size(); ++k) {
        acc = acc + convert<float>(v[k]);
    }
    return acc;
}

template <typename T>
float variance_of(const std::vector<T>& v)
{
    const float mean = sum_of(v) / static_cast<float>(v.size());
    float squares = 0.0f;
    for (const T x : v) {
        const float d = mean - convert<float>(x);
        squares = std::fma(d, d, squares);
    }
    return squares / static_cast<float>(v.size() - 1);
}

/// The median by its partial exchange sort: n / 2 + 1 passes from the bottom up, a pair exchanged only when the
/// lower one is greater.
template <typename T, typename U>
U median_of(std::vector<T> a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n / 2 + 1; ++i) {
        for (std::size_t j = 0; j + 1 + i < n; ++j) {
            if (a[j] > a[j + 1]) {
                std::swap(a[j], a[j + 1]);
            }
        }
    }
    if (n % 2 == 1) {
        return convert<U>(a[(n - 1) / 2]);
    }
    const float lower = convert<float>(a[n / 2 - 1]);
    const float upper = convert<float>(a[n / 2]);
    return convert<U>(std::fma(upper, 0.5f, lower * 0.5f));
}

template <typename T>
float integral_of(const listed_pixel<T>& p)
{
    float acc = 0.0f;
    for (std::size_t k = 1; k < p.values.size(); ++k) {
        const float step = p.wavelengths[k] - p.wavelengths[k - 1];
        const float previous = convert<float>(p.values[k - 1]);
        const float mid = std::fma(convert<float>(p.values[k]) - previous, 0.5f, previous);
        acc = std::fma(step, mid, acc);
    }
    return acc;
}

template <typename T>
float envelope_of(const listed_pixel<T>& p)
{
    const float a = convert<float>(p.values.front());
    const float b = convert<float>(p.values.back());
    return std::fma(b - a, 0.5f, a) * p.span;
}

}  // namespace reference

/// The statistic of one pixel into U as compute_range gives it; a single listed band is its own average, median,
/// extreme and sum, and has no spread, integral or envelope.
template <typename T, typename U>
U reference_range(RangeType type, const listed_pixel<T>& p)
{
    using reference::convert;
    const std::vector<T>& v = p.values;
    if (v.size() == 1) {
        const bool spread = type == RangeType::integral || type == RangeType::envelope || type == RangeType::stddev ||
                            type == RangeType::variance;
        return spread ? U{} : convert<U>(v[0]);
    }
    switch (type) {
    case RangeType::average: return convert<U>(reference::sum_of(v) / static_cast<float>(v.size()));
    case RangeType::sum: return convert<U>(reference::sum_of(v));
    case RangeType::median: return reference::median_of<T, U>(v);
    case RangeType::integral: return convert<U>(reference::integral_of(p));
    case RangeType::envelope: return convert<U>(reference::envelope_of(p));
    case RangeType::variance: return convert<U>(reference::variance_of(v));
    case RangeType::stddev: return convert<U>(std::sqrt(reference::variance_of(v)));
    case RangeType::minval:
    case RangeType::maxval: {
        T m = v[0];
        for (const T x : v) {
            if (type == RangeType::minval ? x < m : x > m) {
                m = x;
            }
        }
        return convert<U>(m);
    }
    case RangeType::fwhm: break;
    }
    ADD_FAILURE() << "no GPU statistic " << static_cast<int>(type);
    return U{};
}

/// Bit for bit, except that any NaN matches any NaN: a device makes its own NaN payloads.
template <typename U>
bool same_result(U got, U want)
{
    if constexpr (std::is_floating_point_v<U>) {
        if (std::isnan(got) || std::isnan(want)) {
            return std::isnan(got) && std::isnan(want);
        }
        return std::memcmp(&got, &want, sizeof(U)) == 0;
    } else {
        return got == want;
    }
}

}  // namespace halvex::cuda::computation::testing
