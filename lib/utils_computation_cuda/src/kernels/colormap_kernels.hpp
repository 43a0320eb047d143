#pragma once
// The colour-map kernels and their launch, as templates: each colormap_<T>.cu instantiates them for its input type T
// and every output type U. Arithmetic is single precision unless a comment says otherwise.
#include <cuda_runtime.h>

#include <type_traits>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "colormap.hpp"
#include "launch_grid.hpp"

namespace halvex::cuda::computation::kernels {

/// x - lower in single precision: exact for 8 and 16 bits, the exact difference rounded to nearest for 32 bits
/// (formed in double, where it is exact), and the double difference rounded for double values.
template <class T>
__device__ __forceinline__ float colormap_difference(T x, T lower)
{
    if constexpr (std::is_same_v<T, float>) {
        return x - lower;
    } else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>) {
        return static_cast<float>(static_cast<int>(x) - static_cast<int>(lower));
    } else {
        return halvex_cuda::round_to_float(static_cast<double>(x) - static_cast<double>(lower));
    }
}

/// v held within 0 ... 1; NaN gives 0.
__device__ __forceinline__ float saturate_unit(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

/// The pixel's channels: red, green, blue, each already a multiple of the full channel.
template <class U>
struct rgb {
    U red;
    U green;
    U blue;
};

template <class U>
__device__ __forceinline__ U channel(float value)
{
    return halvex_cuda::convert_element<U>(value);
}

template <class U>
__device__ __forceinline__ U channel(double value)
{
    return halvex_cuda::convert_element<U>(value);
}

/// One ramp of the jet map, evaluated at t shifted per channel.
__device__ __forceinline__ float jet_ramp(float u)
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

/// The colour of normalised value v (t = v held within 0 ... 1) by map K, a full channel being m.
template <colormap_kind K, class U>
__device__ __forceinline__ rgb<U> colour(float v, float m)
{
    const float t = saturate_unit(v);
    if constexpr (K == colormap_kind::gray) {
        const U c = channel<U>(t * m);
        return {c, c, c};
    } else if constexpr (K == colormap_kind::gray_inverted) {
        // Held after the subtraction, so NaN gives black.
        const U c = channel<U>(saturate_unit(1.0f - v) * m);
        return {c, c, c};
    } else if constexpr (K == colormap_kind::hot) {
        const U red = t <= 0.375f ? channel<U>((t / 0.375f) * m) : channel<U>(m);
        const U green = t < 0.375f  ? channel<U>(0.0f)
                        : t < 0.75f ? channel<U>(((t - 0.375f) / 0.375f) * m)
                                    : channel<U>(m);
        const U blue = t < 0.75f ? channel<U>(0.0f) : channel<U>(((t - 0.75f) * 4.0f) * m);
        return {red, green, blue};
    } else if constexpr (K == colormap_kind::red_yellow) {
        return {channel<U>(m), channel<U>(t * m), channel<U>(0.0f)};
    } else if constexpr (K == colormap_kind::jet) {
        return {channel<U>(jet_ramp(t - 0.5f) * m), channel<U>(jet_ramp(t) * m), channel<U>(jet_ramp(t + 0.5f) * m)};
    } else if constexpr (K == colormap_kind::hsv) {
        const float h = t == 1.0f ? 0.0f : t * 6.0f;
        const unsigned int sector = halvex_cuda::truncate_to_u32(h);
        const U full = channel<U>(m);
        const U none = channel<U>(0.0f);
        // The falling ramps in double precision, from the single-precision distance into the sector.
        const auto falling = [&](float k) { return channel<U>((1.0 - static_cast<double>(h - k)) * m); };
        switch (sector) {
        case 0: return {full, channel<U>(h * m), none};
        case 1: return {falling(1.0f), full, none};
        case 2: return {none, full, channel<U>((h - 2.0f) * m)};
        case 3: return {none, falling(3.0f), full};
        case 4: return {channel<U>((h - 4.0f) * m), none, full};
        default: return {full, none, falling(5.0f)};
        }
    } else {
        static_assert(K == colormap_kind::ndvi);
        // Works on v, not t: n = 2v - 1 held within -1 ... 1, NaN giving -1.
        const float scaled = 2.0f * v - 1.0f;
        const float n = scaled > -1.0f ? (scaled < 1.0f ? scaled : 1.0f) : -1.0f;
        const U none = channel<U>(0.0f);
        if (n < 0.0f) {
            return {channel<U>(((n + 1.0f) * m) * 0.4125f), none, none};
        }
        if (n <= 0.1875f) {
            return {channel<U>(((n / 0.1875f) * 0.5875f + 0.4125f) * m), none, none};
        }
        if (n <= 0.5f) {
            return {channel<U>(m), channel<U>(((((1.0f - n) - 0.5f) / -0.3125f) + 1.0f) * m), none};
        }
        if (n <= 0.8125f) {
            return {channel<U>((((n - 0.5f) / -0.3125f) + 1.0f) * m), channel<U>(m), none};
        }
        return {none, channel<U>((((1.0f - n) / 0.1875f) * 0.5875f + 0.4125f) * m), none};
    }
}

/// The thread of pixel p colours it: normalises its value and stores red, green and blue at out[dims.z * p].
template <colormap_kind K, class T, class U>
__device__ __forceinline__ void colour_pixel(const T* in, U* out, dim3 dims, float range, T lower, float maximum)
{
    const unsigned int pixel = blockIdx.x * blockDim.x + threadIdx.x;
    if (pixel >= dims.x * dims.y) {
        return;
    }
    const rgb<U> c = colour<K, U>(colormap_difference(in[pixel], lower) / range, maximum);
    U* target = out + dims.z * pixel;
    target[0] = c.red;
    target[1] = c.green;
    target[2] = c.blue;
}

}  // namespace halvex::cuda::computation::kernels

template <class T, class U>
__global__ void kernel_gray_cm(const T* input, U* output, dim3 dims, float range, T lower, float maximum)
{
    using halvex::cuda::computation::kernels::colormap_kind;
    halvex::cuda::computation::kernels::colour_pixel<colormap_kind::gray>(input, output, dims, range, lower, maximum);
}

template <class T, class U>
__global__ void kernel_gray_inverted_cm(const T* input, U* output, dim3 dims, float range, T lower, float maximum)
{
    using halvex::cuda::computation::kernels::colormap_kind;
    halvex::cuda::computation::kernels::colour_pixel<colormap_kind::gray_inverted>(input, output, dims, range, lower,
                                                                                   maximum);
}

template <class T, class U>
__global__ void kernel_hot_cm(const T* input, U* output, dim3 dims, float range, T lower, float maximum)
{
    using halvex::cuda::computation::kernels::colormap_kind;
    halvex::cuda::computation::kernels::colour_pixel<colormap_kind::hot>(input, output, dims, range, lower, maximum);
}

template <class T, class U>
__global__ void kernel_redyellow_cm(const T* input, U* output, dim3 dims, float range, T lower, float maximum)
{
    using halvex::cuda::computation::kernels::colormap_kind;
    halvex::cuda::computation::kernels::colour_pixel<colormap_kind::red_yellow>(input, output, dims, range, lower,
                                                                                maximum);
}

template <class T, class U>
__global__ void kernel_jet_cm(const T* input, U* output, dim3 dims, float range, T lower, float maximum)
{
    using halvex::cuda::computation::kernels::colormap_kind;
    halvex::cuda::computation::kernels::colour_pixel<colormap_kind::jet>(input, output, dims, range, lower, maximum);
}

template <class T, class U>
__global__ void kernel_hsv_cm(const T* input, U* output, dim3 dims, float range, T lower, float maximum)
{
    using halvex::cuda::computation::kernels::colormap_kind;
    halvex::cuda::computation::kernels::colour_pixel<colormap_kind::hsv>(input, output, dims, range, lower, maximum);
}

template <class T, class U>
__global__ void kernel_ndvi_cm(const T* input, U* output, dim3 dims, float range, T lower, float maximum)
{
    using halvex::cuda::computation::kernels::colormap_kind;
    halvex::cuda::computation::kernels::colour_pixel<colormap_kind::ndvi>(input, output, dims, range, lower, maximum);
}

namespace halvex::cuda::computation::kernels {

template <class T, class U>
void launch_colormap(colormap_kind kind, const T* in, U* out, dim3 dims, float range, T lower, float maximum,
                     unsigned int pixels, cudaStream_t stream)
{
    if (pixels == 0) {
        return;  // a grid of no blocks is refused and would leave an error for a later status check
    }
    const dim3 grid(blocks_for(pixels));
    switch (kind) {
    case colormap_kind::gray:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_gray_cm<T, U>)(in, out, dims, range, lower, maximum);
        break;
    case colormap_kind::gray_inverted:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_gray_inverted_cm<T, U>)
        (in, out, dims, range, lower, maximum);
        break;
    case colormap_kind::hot:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_hot_cm<T, U>)(in, out, dims, range, lower, maximum);
        break;
    case colormap_kind::red_yellow:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_redyellow_cm<T, U>)(in, out, dims, range, lower, maximum);
        break;
    case colormap_kind::jet:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_jet_cm<T, U>)(in, out, dims, range, lower, maximum);
        break;
    case colormap_kind::hsv:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_hsv_cm<T, U>)(in, out, dims, range, lower, maximum);
        break;
    case colormap_kind::ndvi:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_ndvi_cm<T, U>)(in, out, dims, range, lower, maximum);
        break;
    }
}

}  // namespace halvex::cuda::computation::kernels
