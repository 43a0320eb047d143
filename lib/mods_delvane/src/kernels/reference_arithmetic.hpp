#pragma once
// The per-voxel arithmetic of dark subtraction, reflectance and the spectral-radiance preparation, shared by the
// kernels and the host routines so that both routes give the same bits. Counts are on the 12-bit scale (8-bit
// values times 16); differences are 32-bit integers; reflectance is single precision, truncated.
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>

namespace halvex::cuda::delvane::kernels {

/// Info bits the references contribute.
inline constexpr unsigned short white_flag = 0x0004;
inline constexpr unsigned short dark_flag = 0x0008;
inline constexpr unsigned short white_dark_flag = 0x0010;
inline constexpr unsigned short overflow_flag = 0x0020;

/// 16 for an 8-bit element, 1 for a 16-bit one.
template <class T>
__host__ __device__ constexpr int scale_of()
{
    return sizeof(T) == 1 ? 16 : 1;
}

/// A reference's info word with its saturation bit 0x0001 moved to `flag`; its other bits unchanged.
__host__ __device__ inline unsigned short moved_saturation(unsigned short word, unsigned short flag)
{
    return static_cast<unsigned short>((word & ~1u) | ((word & 1u) != 0 ? flag : 0u));
}

/// A reference count, times `factor` in single precision and truncated when `correct` is set. A factor that is
/// not finite or a product beyond any count saturates at +-10^9 instead of overflowing the integer.
__host__ __device__ inline int reference_counts(int counts, float factor, bool correct)
{
    if (!correct) {
        return counts;
    }
    const float product = halvex_cuda::round_to_float(counts) * factor;
    if (!(product < 1.0e9F)) {
        return 1000000000;
    }
    if (product < -1.0e9F) {
        return -1000000000;
    }
    return static_cast<int>(product);  // in range: truncation toward zero on both sides
}

/// The dark-subtracted element of cube value `value` less reference counts `dark`; flags gain dark_flag when the
/// difference falls below -tolerance. An 8-bit cube stores the 12-bit result / 16.
template <class Cube>
__host__ __device__ inline Cube dark_subtracted(Cube value, int dark, int tolerance, unsigned short& flags)
{
    const int difference = static_cast<int>(value) * scale_of<Cube>() - dark;
    if (difference < -tolerance) {
        flags |= dark_flag;
    }
    return static_cast<Cube>(difference < 0 ? 0 : difference / scale_of<Cube>());
}

/// Reflectance in units of 1/10000 of `signal` (a 16-bit cube value) against the reference counts: (signal - dark)
/// * 10000 / ((white - white_dark) * white_factor), the factor only when `correct` is set. A signal below its dark
/// counts 0 (dark_flag below -tolerance); a white not above its white-dark gives 0 (white_dark_flag below
/// -tolerance); above 65535 stores 65535 with overflow_flag.
__host__ __device__ inline unsigned short reflectance(unsigned short signal, int dark, int white, int white_dark,
                                                      float white_factor, bool correct, int tolerance,
                                                      unsigned short& flags)
{
    const int numerator = static_cast<int>(signal) - dark;
    const int denominator = white - white_dark;
    if (numerator < 0 && numerator < -tolerance) {
        flags |= dark_flag;
    }
    if (denominator < 1 && denominator < -tolerance) {
        flags |= white_dark_flag;
    }
    const float n = halvex_cuda::round_to_float(numerator < 0 ? 0 : numerator) * 10000.0F;
    float d = halvex_cuda::round_to_float(denominator < 1 ? -1 : denominator);
    if (correct) {
        d = d * white_factor;
    }
    const float r = n / d;
    if (r > 65535.0F) {
        flags |= overflow_flag;
        return 65535;
    }
    return static_cast<unsigned short>(halvex_cuda::truncate_to_u32(r));  // negative and NaN: 0
}

}  // namespace halvex::cuda::delvane::kernels
