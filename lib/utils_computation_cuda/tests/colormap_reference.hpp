#pragma once
// A host reference of the colour maps, written from their formulas: the normalisation of each input type, the seven
// maps in single precision (HSV's falling ramps in double) and the stores of cube_math_reference.hpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <halvex/cuda/computation/colormap.hpp>

#include "cube_math_reference.hpp"

namespace halvex::cuda::computation::testing::colormap_reference {

/// `min` as the lower bound of an input of T.
template <typename T>
T lower_bound(float min)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(min);
    } else {
        const double rounded = std::trunc(static_cast<double>(min) + 0.5);
        if (std::isnan(rounded) || rounded <= 0.0) {
            return 0;
        }
        return rounded >= static_cast<double>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                             : static_cast<T>(rounded);
    }
}

/// A full channel of U.
template <typename U>
float output_maximum()
{
    return std::is_floating_point_v<U> ? 3.4028235e38f : static_cast<float>(std::numeric_limits<U>::max());
}

/// x - lower as the kernels form it.
template <typename T>
float difference(T x, T lower)
{
    if constexpr (std::is_same_v<T, double>) {
        return static_cast<float>(x - lower);
    } else if constexpr (std::is_same_v<T, float>) {
        return x - lower;
    } else {
        return static_cast<float>(static_cast<std::int64_t>(x) - static_cast<std::int64_t>(lower));
    }
}

/// v held within 0 ... 1, where NaN and every v at or below 0 (-0.0 included) give +0, so black is +0.
inline float unit(float v)
{
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

inline float jet(float u)
{
    if (u > -0.75f && u <= -0.25f) {
        return (u + 0.75f) + (u + 0.75f);
    }
    if (u > -0.25f && u <= 0.25f) {
        return 1.0f;
    }
    if (u > 0.25f && u <= 0.75f) {
        return 1.0f - ((u - 0.25f) + (u - 0.25f));
    }
    return 0.0f;
}

/// Red, green and blue of normalised value v before the store (float results held exactly in double).
inline std::array<double, 3> colour(ColorMapType map, float v, float m)
{
    const float t = unit(v);
    switch (map) {
    case ColorMapType::gray: return {t * m, t * m, t * m};
    case ColorMapType::gray_inverted: {
        const float c = unit(1.0f - v) * m;
        return {c, c, c};
    }
    case ColorMapType::hot: {
        const float red = t <= 0.375f ? (t / 0.375f) * m : m;
        const float green = t < 0.375f ? 0.0f : (t < 0.75f ? ((t - 0.375f) / 0.375f) * m : m);
        const float blue = t < 0.75f ? 0.0f : ((t - 0.75f) * 4.0f) * m;
        return {red, green, blue};
    }
    case ColorMapType::red_yellow: return {m, t * m, 0.0};
    case ColorMapType::jet: return {jet(t - 0.5f) * m, jet(t) * m, jet(t + 0.5f) * m};
    case ColorMapType::hsv: {
        const float h = t == 1.0f ? 0.0f : t * 6.0f;
        const auto falling = [&](float k) { return (1.0 - static_cast<double>(h - k)) * static_cast<double>(m); };
        switch (static_cast<int>(h)) {
        case 0: return {m, h * m, 0.0};
        case 1: return {falling(1.0f), m, 0.0};
        case 2: return {0.0, m, (h - 2.0f) * m};
        case 3: return {0.0, falling(3.0f), m};
        case 4: return {(h - 4.0f) * m, 0.0, m};
        default: return {m, 0.0, falling(5.0f)};
        }
    }
    case ColorMapType::ndvi: break;
    }
    const float n = std::isnan(v) ? -1.0f : std::clamp(2.0f * v - 1.0f, -1.0f, 1.0f);
    if (n < 0.0f) {
        return {((n + 1.0f) * m) * 0.4125f, 0.0, 0.0};
    }
    if (n <= 0.1875f) {
        return {((n / 0.1875f) * 0.5875f + 0.4125f) * m, 0.0, 0.0};
    }
    if (n <= 0.5f) {
        return {m, ((((1.0f - n) - 0.5f) / -0.3125f) + 1.0f) * m, 0.0};
    }
    if (n <= 0.8125f) {
        return {(((n - 0.5f) / -0.3125f) + 1.0f) * m, m, 0.0};
    }
    return {0.0, (((1.0f - n) / 0.1875f) * 0.5875f + 0.4125f) * m, 0.0};
}

/// The stored channels of value x of T in an output of U, between the bounds min and max.
template <typename T, typename U>
std::array<U, 3> pixel(ColorMapType map, T x, float min, float max)
{
    const std::array<double, 3> c = colour(map, difference(x, lower_bound<T>(min)) / (max - min), output_maximum<U>());
    return {reference::convert<U>(c[0]), reference::convert<U>(c[1]), reference::convert<U>(c[2])};
}

}  // namespace halvex::cuda::computation::testing::colormap_reference
