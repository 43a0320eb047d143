#include "colormap_formulas.hpp"

#include <cmath>

#include "pixel_interleave.hpp"

namespace halvex::userplugin {
namespace {
using cuda::computation::ColorMapType;

/// v truncated toward zero into 0 ... 255; NaN gives 0.
inline unsigned char to_byte(double v) noexcept
{
    if (!(v > 0.0)) {
        return 0;
    }
    return v >= 255.0 ? 255 : static_cast<unsigned char>(v);
}

/// t into [0, 1]; NaN gives 0.
inline float unit(float t) noexcept
{
    if (!(t > 0.0F)) {
        return 0.0F;
    }
    return t < 1.0F ? t : 1.0F;
}

/// The ramp of the jet map: 0 up to -0.75, rising to 1 at -0.25, 1 up to 0.25, falling to 0 at 0.75, 0 above;
/// as 1.5 - 2|v| limited to 0 ... 1, without branches (exact for the float-born arguments it gets).
inline double jet_ramp(double v) noexcept
{
    const double ramp = 1.5 - 2.0 * std::fabs(v);
    const double low = ramp > 0.0 ? ramp : 0.0;
    return low < 1.0 ? low : 1.0;
}

/// v, within 0 ... 255, truncated.
inline unsigned char in_range_byte(double v) noexcept
{
    return static_cast<unsigned char>(static_cast<int>(v));
}

template <ColorMapType K>
inline rgb8 colour_of(float t) noexcept
{
    if constexpr (K == ColorMapType::gray) {
        const unsigned char v = to_byte(t * 255.0F);
        return {v, v, v};
    } else if constexpr (K == ColorMapType::gray_inverted) {
        const unsigned char v = to_byte((1.0F - t) * 255.0F);
        return {v, v, v};
    } else if constexpr (K == ColorMapType::hot) {
        constexpr double n = 0.375;
        const double l = unit(t);
        const double r = l > n ? 255.0 : 255.0 * l / n;
        const double g = l < n ? 0.0 : (l < 2 * n ? 255.0 * (l - n) / n : 255.0);
        const double b = l < 2 * n ? 0.0 : 255.0 * (l - 2 * n) / (1 - 2 * n);
        return {to_byte(r), to_byte(g), to_byte(b)};
    } else if constexpr (K == ColorMapType::red_yellow) {
        return {255, to_byte(255.0F * unit(t)), 0};
    } else if constexpr (K == ColorMapType::jet) {
        const double l = unit(t);
        return {in_range_byte(255.0 * jet_ramp(l - 0.5)), in_range_byte(255.0 * jet_ramp(l)),
                in_range_byte(255.0 * jet_ramp(l + 0.5))};
    } else if constexpr (K == ColorMapType::hsv) {
        if (!(t > 0.0F && t < 1.0F)) {  // both ends, outside and NaN: red
            return {255, 0, 0};
        }
        const float h = t * 360.0F;
        const double sector = static_cast<double>(h) / 60.0;
        const int s = static_cast<int>(sector);
        const double f = sector - s;
        double r = 1.0;
        double g = 0.0;
        double b = 0.0;
        switch (s) {
        case 0: r = 1.0, g = f, b = 0.0; break;
        case 1: r = 1.0 - f, g = 1.0, b = 0.0; break;
        case 2: r = 0.0, g = 1.0, b = f; break;
        case 3: r = 0.0, g = 1.0 - f, b = 1.0; break;
        case 4: r = f, g = 0.0, b = 1.0; break;
        default: r = 1.0, g = 0.0, b = 1.0 - f; break;
        }
        return {to_byte(r * 255.0), to_byte(g * 255.0), to_byte(b * 255.0)};
    } else {
        static_assert(K == ColorMapType::ndvi);
        const double l = 2.0 * (static_cast<double>(t) - 0.5);
        if (!(l >= -1.0)) {  // below the range, and NaN: black
            return {0, 0, 0};
        }
        if (l < 0.0) {
            return {to_byte(255.0 * (l + 1.0) * 0.4125), 0, 0};
        }
        if (l <= 0.1875) {
            return {to_byte(255.0 * (0.4125 + 0.5875 * l / 0.1875)), 0, 0};
        }
        if (l <= 0.5) {
            return {255, to_byte(255.0 * (1.0 - (0.5 - l) / 0.3125)), 0};
        }
        if (l <= 0.8125) {
            return {to_byte(255.0 * (1.0 - (l - 0.5) / 0.3125)), 255, 0};
        }
        if (l <= 1.0) {
            return {0, to_byte(255.0 * (0.4125 + 0.5875 * (1.0 - l) / 0.1875)), 0};
        }
        return {0, 105, 0};
    }
}

template <ColorMapType K>
void colour_image(const float* in, unsigned char* rgb, std::size_t pixels, float min, float range) noexcept
{
    for (std::size_t i = 0; i < pixels; ++i) {
        const rgb8 c = colour_of<K>((in[i] - min) / range);
        rgb[3 * i] = c.r;
        rgb[3 * i + 1] = c.g;
        rgb[3 * i + 2] = c.b;
    }
}

// Jet in blocks: each channel into its own short array, where the arithmetic vectorises, then interleaved.
[[gnu::always_inline]] inline void jet_planes_of(const float* values, std::size_t count, float min, float range,
                                                 unsigned char (&channel)[3][interleave_block])
{
    for (std::size_t i = 0; i < count; ++i) {
        // The ramp at l - 0.5, l and l + 0.5 for l in [0, 1], each clamp only where its argument can leave [0, 1].
        // The arguments are float-born: every difference and product with 255 is exact in double.
        const double l = unit((values[i] - min) / range);
        const double red = 1.5 - 2.0 * std::fabs(l - 0.5);
        const double green = 1.5 - 2.0 * l;
        const double blue = 0.5 - 2.0 * l;
        channel[0][i] = in_range_byte(255.0 * (red < 1.0 ? red : 1.0));
        channel[1][i] = in_range_byte(255.0 * (green > 0.0 ? (green < 1.0 ? green : 1.0) : 0.0));
        channel[2][i] = in_range_byte(255.0 * (blue > 0.0 ? blue : 0.0));
    }
}

// The same on vectors twice as wide, for processors that have them. Chosen at run time, not through an indirect
// function, whose resolver would run before the ThreadSanitizer runtime is ready.
[[gnu::target("avx2")]] void jet_planes_wide(const float* values, std::size_t count, float min, float range,
                                             unsigned char (&channel)[3][interleave_block])
{
    jet_planes_of(values, count, min, range, channel);
}

void jet_planes(const float* values, std::size_t count, float min, float range,
                unsigned char (&channel)[3][interleave_block])
{
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        jet_planes_wide(values, count, min, range, channel);
    } else {
        jet_planes_of(values, count, min, range, channel);
    }
}

template <>
void colour_image<ColorMapType::jet>(const float* in, unsigned char* rgb, std::size_t pixels, float min,
                                     float range) noexcept
{
    unsigned char channel[3][interleave_block];
    for (std::size_t start = 0; start < pixels; start += interleave_block) {
        const std::size_t count = pixels - start < interleave_block ? pixels - start : interleave_block;
        jet_planes(in + start, count, min, range, channel);
        interleave(channel, count, rgb + 3 * start);
    }
}

/// Calls f with the map of `type` as a template argument; an unknown value is taken as gray, as names are.
template <typename F>
decltype(auto) with_map(ColorMapType type, F&& f)
{
    switch (type) {
    case ColorMapType::gray_inverted: return f.template operator()<ColorMapType::gray_inverted>();
    case ColorMapType::hot: return f.template operator()<ColorMapType::hot>();
    case ColorMapType::red_yellow: return f.template operator()<ColorMapType::red_yellow>();
    case ColorMapType::jet: return f.template operator()<ColorMapType::jet>();
    case ColorMapType::hsv: return f.template operator()<ColorMapType::hsv>();
    case ColorMapType::ndvi: return f.template operator()<ColorMapType::ndvi>();
    case ColorMapType::gray:
    default: return f.template operator()<ColorMapType::gray>();
    }
}
}  // namespace

rgb8 colormap_colour(ColorMapType type, float x, float min, float range) noexcept
{
    return with_map(type, [&]<ColorMapType K>() { return colour_of<K>((x - min) / range); });
}

rgb8 discrete_colour(ColorMapType type, float x, float threshold) noexcept
{
    const unsigned char red = type == ColorMapType::hsv || type == ColorMapType::red_yellow ? 255 : 0;
    const unsigned char green = x < threshold ? 0 : 255;  // NaN is not below: green
    return {red, green, 0};
}

void colormap_image(ColorMapType type, const float* in, unsigned char* rgb, std::size_t pixels, float min, float range,
                    bool discretize, float threshold) noexcept
{
    if (discretize) {
        for (std::size_t i = 0; i < pixels; ++i) {
            const rgb8 c = discrete_colour(type, in[i], threshold);
            rgb[3 * i] = c.r;
            rgb[3 * i + 1] = c.g;
            rgb[3 * i + 2] = c.b;
        }
        return;
    }
    with_map(type, [&]<ColorMapType K>() { colour_image<K>(in, rgb, pixels, min, range); });
}
}  // namespace halvex::userplugin
