#pragma once
// Element conversions shared by the kernels of every GPU operation, and by host code that must agree with them.
// On the device they are the conversion intrinsics, which saturate and turn NaN into 0; everywhere else the same
// results come from explicit comparisons, because a plain cast of an out-of-range or NaN floating value to an
// integer is undefined on the host. The five element types are unsigned 8, 16 and 32 bits, float and double.
//
//   to unsigned 8 / 16 bits   from an integer: its low bits; from float or double: truncate_to_u32, then low bits
//   to unsigned 32 bits       from an integer: zero extension; from float or double: truncate_to_u32
//   to float                  round_to_float (nearest, ties to even; beyond the float range +-infinity)
//   to double                 exact
#include <cuda_runtime.h>

#include <limits>
#include <type_traits>

namespace halvex_cuda {

/// v truncated toward zero and clamped to 0 ... 4294967295; NaN gives 0.
__host__ __device__ inline unsigned int truncate_to_u32(float v)
{
#if defined(__CUDA_ARCH__)
    return __float2uint_rz(v);
#else
    if (!(v > 0.0f)) {  // also NaN
        return 0u;
    }
    return v >= 4294967296.0f ? 4294967295u : static_cast<unsigned int>(v);
#endif
}

/// v truncated toward zero and clamped to 0 ... 4294967295; NaN gives 0.
__host__ __device__ inline unsigned int truncate_to_u32(double v)
{
#if defined(__CUDA_ARCH__)
    return __double2uint_rz(v);
#else
    if (!(v > 0.0)) {  // also NaN
        return 0u;
    }
    return v >= 4294967296.0 ? 4294967295u : static_cast<unsigned int>(v);
#endif
}

__host__ __device__ inline float round_to_float(unsigned char v)
{
    return static_cast<float>(v);  // exact
}

__host__ __device__ inline float round_to_float(unsigned short v)
{
    return static_cast<float>(v);  // exact
}

/// The nearest float, ties to even: values above 2^24 keep 24 significant bits.
__host__ __device__ inline float round_to_float(unsigned int v)
{
#if defined(__CUDA_ARCH__)
    return __uint2float_rn(v);
#else
    return static_cast<float>(v);
#endif
}

/// The nearest float, ties to even.
__host__ __device__ inline float round_to_float(int v)
{
#if defined(__CUDA_ARCH__)
    return __int2float_rn(v);
#else
    return static_cast<float>(v);
#endif
}

__host__ __device__ inline float round_to_float(float v)
{
    return v;
}

/// The nearest float, ties to even; magnitudes that round beyond the largest float give +-infinity, NaN stays NaN.
__host__ __device__ inline float round_to_float(double v)
{
#if defined(__CUDA_ARCH__)
    return __double2float_rn(v);
#else
    // Half an ulp above the largest float: from there on (the tie included, the largest float being odd) the
    // nearest float is infinity.
    constexpr double overflow = 0x1.ffffffp127;
    if (v >= overflow) {
        return std::numeric_limits<float>::infinity();
    }
    if (v <= -overflow) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(v);
#endif
}

/// v as an element of U by the rules above.
template <class U, class T>
__host__ __device__ inline U convert_element(T v)
{
    static_assert(std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> ||
                      std::is_same_v<T, unsigned int> || std::is_same_v<T, float> || std::is_same_v<T, double>,
                  "an element type of the GPU operations");
    if constexpr (std::is_same_v<U, float>) {
        return round_to_float(v);
    } else if constexpr (std::is_same_v<U, double>) {
        return static_cast<double>(v);
    } else {
        static_assert(std::is_same_v<U, unsigned char> || std::is_same_v<U, unsigned short> ||
                          std::is_same_v<U, unsigned int>,
                      "an element type of the GPU operations");
        if constexpr (std::is_floating_point_v<T>) {
            return static_cast<U>(truncate_to_u32(v));  // low bits of the clamped value
        } else {
            return static_cast<U>(v);  // low bits, or zero extension
        }
    }
}

}  // namespace halvex_cuda
