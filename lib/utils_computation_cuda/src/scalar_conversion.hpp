#pragma once
// Host conversions of the scalars an operation hands to its kernels (labels, bounds, thresholds, fill values). A plain
// cast of a NaN or out-of-range floating value to an integer is undefined on the host, so every one goes through the
// kernels' own conversions or an explicit range test.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <halvex_cuda/element_conversion.hpp>

namespace halvex::cuda::computation::detail {

/// v truncated toward zero when the result lies in the signed 32-bit range; NaN and anything outside give 0.
inline std::int32_t truncate_to_i32(double v)
{
    // Both bounds are exact doubles; the values between them truncate into the range.
    if (!(v > -2147483649.0 && v < 2147483648.0)) {
        return 0;
    }
    return static_cast<std::int32_t>(v);
}

/// v truncated toward zero when the result lies in the signed 64-bit range; NaN and anything outside give 0.
inline std::int64_t truncate_to_i64(double v)
{
    // No double lies strictly between -2^63 - 1 and -2^63, so the lower bound is -2^63 itself.
    if (!(v >= -0x1p63 && v < 0x1p63)) {
        return 0;
    }
    return static_cast<std::int64_t>(v);
}

/// v as an element of U, as labels and bounds are taken: integers round half up (0.5 added in double, then
/// truncated) and saturate to U's range, negative values and NaN giving 0; float stays as it is, double widens
/// exactly.
template <typename U>
U rounded_as(float v)
{
    if constexpr (std::is_floating_point_v<U>) {
        return static_cast<U>(v);
    } else {
        const unsigned int rounded = halvex_cuda::truncate_to_u32(static_cast<double>(v) + 0.5);
        return static_cast<U>(std::min<unsigned int>(rounded, std::numeric_limits<U>::max()));
    }
}

/// A threshold or default value as an element of T: unsigned 8 and 16 bits take the low bits of the value truncated
/// into signed 32 bits, unsigned 32 bits those of the value truncated into signed 64 bits (NaN and values outside
/// either range giving 0); float is the nearest float, double the value itself.
template <typename T>
T scalar_as(double v)
{
    if constexpr (std::is_same_v<T, double>) {
        return v;
    } else if constexpr (std::is_same_v<T, float>) {
        return halvex_cuda::round_to_float(v);
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        return static_cast<T>(static_cast<std::uint64_t>(truncate_to_i64(v)));  // low 32 bits
    } else {
        static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>,
                      "an element type of the GPU operations");
        return static_cast<T>(static_cast<std::uint32_t>(truncate_to_i32(v)));  // low 8 or 16 bits
    }
}

}  // namespace halvex::cuda::computation::detail
