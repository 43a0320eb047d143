#pragma once
// Device arithmetic for kernels. On the host a cast of an out-of-range or NaN floating value to an integer is
// undefined behaviour; the device instead truncates or rounds, clamps to the integer range and turns NaN into 0.
// Kernels convert through these functions so both give the same, defined result. Plain a * b + c is not fused on
// either side (the library builds without floating-point contraction); a fused multiply-add is written as fmaf.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace halvex_cuda {

/// F converted to I by truncation toward zero, clamped to I's range; NaN gives 0.
template <class I, class F>
constexpr I saturate_trunc(F value) noexcept
{
    if (value != value) {
        return I{0};
    }
    if (value <= static_cast<F>(std::numeric_limits<I>::min())) {
        return std::numeric_limits<I>::min();
    }
    // The maximum rounds up to a power of two in F, so anything at or above it is out of range.
    if (value >= static_cast<F>(std::numeric_limits<I>::max())) {
        return std::numeric_limits<I>::max();
    }
    return static_cast<I>(value);
}

/// F rounded to the nearest I (ties to even), clamped to I's range; NaN gives 0.
template <class I, class F>
I saturate_round(F value) noexcept
{
    return saturate_trunc<I>(std::nearbyint(value));
}

}  // namespace halvex_cuda

// Names of the device intrinsics, so kernels read as they would on the device.
inline unsigned int __float2uint_rz(float v) noexcept
{
    return halvex_cuda::saturate_trunc<unsigned int>(v);
}
inline unsigned int __float2uint_rn(float v) noexcept
{
    return halvex_cuda::saturate_round<unsigned int>(v);
}
inline int __float2int_rz(float v) noexcept
{
    return halvex_cuda::saturate_trunc<int>(v);
}
inline int __float2int_rn(float v) noexcept
{
    return halvex_cuda::saturate_round<int>(v);
}
inline unsigned long long __float2ull_rz(float v) noexcept
{
    return halvex_cuda::saturate_trunc<unsigned long long>(v);
}
inline long long __float2ll_rz(float v) noexcept
{
    return halvex_cuda::saturate_trunc<long long>(v);
}
inline unsigned int __double2uint_rz(double v) noexcept
{
    return halvex_cuda::saturate_trunc<unsigned int>(v);
}
inline unsigned int __double2uint_rn(double v) noexcept
{
    return halvex_cuda::saturate_round<unsigned int>(v);
}
inline int __double2int_rz(double v) noexcept
{
    return halvex_cuda::saturate_trunc<int>(v);
}
inline int __double2int_rn(double v) noexcept
{
    return halvex_cuda::saturate_round<int>(v);
}
inline unsigned long long __double2ull_rz(double v) noexcept
{
    return halvex_cuda::saturate_trunc<unsigned long long>(v);
}
inline long long __double2ll_rz(double v) noexcept
{
    return halvex_cuda::saturate_trunc<long long>(v);
}

inline float __double2float_rn(double v) noexcept
{
    return static_cast<float>(v);
}
inline float __uint2float_rn(unsigned int v) noexcept
{
    return static_cast<float>(v);
}
inline float __int2float_rn(int v) noexcept
{
    return static_cast<float>(v);
}
/// The bits of v, unchanged.
inline unsigned int __float_as_uint(float v) noexcept
{
    unsigned int bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

/// Clamps to [0, 1]; NaN gives 0.
inline float __saturatef(float v) noexcept
{
    return v != v ? 0.0f : (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v));
}
/// Fused multiply-add with a single rounding.
inline float __fmaf_rn(float a, float b, float c) noexcept
{
    return std::fma(a, b, c);
}
inline double __fma_rn(double a, double b, double c) noexcept
{
    return std::fma(a, b, c);
}
using std::fmaf;

// Device code calls min and max unqualified, one overload per operand type; mixed operand types do not resolve, so
// a kernel states the type it compares in.
inline int min(int a, int b) noexcept
{
    return b < a ? b : a;
}
inline unsigned int min(unsigned int a, unsigned int b) noexcept
{
    return b < a ? b : a;
}
inline long long min(long long a, long long b) noexcept
{
    return b < a ? b : a;
}
inline unsigned long long min(unsigned long long a, unsigned long long b) noexcept
{
    return b < a ? b : a;
}
inline float min(float a, float b) noexcept
{
    return std::fmin(a, b);
}
inline double min(double a, double b) noexcept
{
    return std::fmin(a, b);
}
inline int max(int a, int b) noexcept
{
    return a < b ? b : a;
}
inline unsigned int max(unsigned int a, unsigned int b) noexcept
{
    return a < b ? b : a;
}
inline long long max(long long a, long long b) noexcept
{
    return a < b ? b : a;
}
inline unsigned long long max(unsigned long long a, unsigned long long b) noexcept
{
    return a < b ? b : a;
}
inline float max(float a, float b) noexcept
{
    return std::fmax(a, b);
}
inline double max(double a, double b) noexcept
{
    return std::fmax(a, b);
}
