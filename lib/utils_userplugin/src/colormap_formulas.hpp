#pragma once
// The colour maps on the CPU: a one-channel float image to 8-bit RGB, continuous or in two colours. NaN and values
// outside the range get the colour the GPU gives them (t of a NaN is 0, an infinite t the nearer end), and every
// channel is clamped to 0 ... 255 before it becomes a byte.
#include <cstddef>

#include <halvex/userplugin/keyword_dictionaries.hpp>

namespace halvex::userplugin {
/// One pixel of a display image.
struct rgb8 {
    unsigned char r;
    unsigned char g;
    unsigned char b;
    friend bool operator==(const rgb8&, const rgb8&) = default;
};

/// The colour of `x` under `type`, with t = (x - min) / range in single precision.
rgb8 colormap_colour(cuda::computation::ColorMapType type, float x, float min, float range) noexcept;

/// The two-colour mapping: green where x is at least `threshold` or not a number, red as well for hsv and
/// red_yellow, blue never.
rgb8 discrete_colour(cuda::computation::ColorMapType type, float x, float threshold) noexcept;

/// Colours `pixels` values of `in` into the 3 x `pixels` bytes of `rgb` (R, G, B side by side): continuous, or
/// with `discretize` in two colours split at `threshold`.
void colormap_image(cuda::computation::ColorMapType type, const float* in, unsigned char* rgb, std::size_t pixels,
                    float min, float range, bool discretize, float threshold) noexcept;
}  // namespace halvex::userplugin
