#pragma once
// The kernels of the band-range statistics and their launch, as templates: each range_<T>.cu instantiates them for
// its input type T and every output type U. One thread per pixel; a thread reads its pixel's listed values straight
// from device memory and writes only its own output element, so there is no shared memory and no barrier.
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "launch_grid.hpp"
#include "range.hpp"

namespace halvex::cuda::computation::kernels {

/// Writes statistic(base) into the element of this thread's pixel, base being where the pixel's channels start;
/// threads past the last pixel write nothing.
template <class U, class F>
__device__ __forceinline__ void store_per_pixel(U* dst, dim3 dims, F statistic)
{
    const unsigned int pixel = blockIdx.x * blockDim.x + threadIdx.x;
    if (pixel < dims.x * dims.y) {
        dst[pixel] = statistic(dims.z * pixel);
    }
}

/// The pixel's value in the k-th listed band. The input holds fewer than 2^32 elements, so the 32-bit index is
/// exact.
template <class T>
__device__ __forceinline__ T listed_value(const T* src, const unsigned int* bands, unsigned int base, unsigned int k)
{
    return src[bands[k] + base];
}

/// The single-precision running total of the listed values, in list order.
template <class T>
__device__ __forceinline__ float listed_sum(const T* src, const unsigned int* bands, unsigned int base,
                                            unsigned int nbands)
{
    using halvex_cuda::round_to_float;
    float acc = round_to_float(listed_value(src, bands, base, 0));
    for (unsigned int k = 1; k < nbands; ++k) {
        acc = acc + round_to_float(listed_value(src, bands, base, k));
    }
    return acc;
}

/// The sample variance in single precision: the mean first, then the squared deviations from it in a second pass,
/// each accumulated with one fused multiply-add; 0 for fewer than two bands.
template <class T>
__device__ __forceinline__ float listed_variance(const T* src, const unsigned int* bands, unsigned int base,
                                                 unsigned int nbands)
{
    using halvex_cuda::round_to_float;
    if (nbands < 2u) {
        return 0.0f;
    }
    const float mean = listed_sum(src, bands, base, nbands) / round_to_float(nbands);
    float squares = 0.0f;
    for (unsigned int k = 0; k < nbands; ++k) {
        const float d = mean - round_to_float(listed_value(src, bands, base, k));
        squares = fmaf(d, d, squares);
    }
    return squares / round_to_float(nbands - 1u);
}

/// The first listed value that no later one beats: strictly smaller (minimum) or strictly greater (maximum). An
/// ordered comparison with NaN is false, so a NaN stays only where it comes first.
template <bool minimum, class T>
__device__ __forceinline__ T listed_extreme(const T* src, const unsigned int* bands, unsigned int base,
                                            unsigned int nbands)
{
    T m = listed_value(src, bands, base, 0);
    for (unsigned int k = 1; k < nbands; ++k) {
        const T x = listed_value(src, bands, base, k);
        if (minimum ? x < m : x > m) {
            m = x;
        }
    }
    return m;
}

/// One exchange of a pass: of the value the pass carries upwards and the next one, the lower stays (returned) and
/// the higher is carried on. An ordered comparison with NaN is false, so a NaN is never exchanged. A select rather
/// than a branch: no divergent threads, no mispredicted jumps.
template <class T>
__device__ __forceinline__ T exchange_step(T& carried, T next)
{
    const bool exchange = carried > next;
    const T lower = exchange ? next : carried;
    carried = exchange ? carried : next;
    return lower;
}

/// K consecutive exchange passes over a[0 .. top], run as one sweep: pass k trails pass k - 1 by one position and
/// takes the value that pass leaves there, so each pass makes the same exchanges in the same order as on its own,
/// while the K carried values form independent chains of dependent selects. Pass k ends at position top - k, where
/// its carried value stays. Needs top >= K - 1.
template <unsigned int K, class T>
__device__ __forceinline__ void exchange_passes(T* a, unsigned int top)
{
    T carried[K];
    carried[0] = a[0];
    // Start-up: at step s, passes 0 .. s move on and pass s + 1 takes up what pass s leaves at position 0.
    for (unsigned int s = 0; s + 1u < K; ++s) {
        T left = exchange_step(carried[0], a[s + 1u]);
        for (unsigned int k = 1; k <= s; ++k) {
            left = exchange_step(carried[k], left);
        }
        carried[s + 1u] = left;
    }
    for (unsigned int s = K - 1u; s < top; ++s) {
        T left = exchange_step(carried[0], a[s + 1u]);
        for (unsigned int k = 1; k < K; ++k) {
            left = exchange_step(carried[k], left);
        }
        a[s + 1u - K] = left;
    }
    for (unsigned int k = 0; k < K; ++k) {
        a[top - k] = carried[k];
    }
}

/// The median of 2 to median_band_limit listed values into U. Exchange passes from the bottom up, only as many as
/// fix the middle positions: after pass i the i + 1 largest values stand sorted at the top. A NaN never moves and
/// nothing passes it. An even count averages the two middle values in single precision.
template <class T, class U>
__device__ __forceinline__ U listed_median(const T* src, const unsigned int* bands, unsigned int base,
                                           unsigned int nbands)
{
    using halvex_cuda::round_to_float;
    T a[median_band_limit];
    for (unsigned int k = 0; k < nbands; ++k) {
        a[k] = listed_value(src, bands, base, k);
    }
    const unsigned int passes = nbands / 2u + 1u;
    unsigned int i = 0;
    for (; i + 4u <= passes; i += 4u) {
        exchange_passes<4>(a, nbands - 1u - i);
    }
    for (; i < passes; ++i) {
        exchange_passes<1>(a, nbands - 1u - i);
    }
    if (nbands % 2u == 1u) {
        return halvex_cuda::convert_element<U>(a[(nbands - 1u) / 2u]);
    }
    const float lower = round_to_float(a[nbands / 2u - 1u]);
    const float upper = round_to_float(a[nbands / 2u]);
    return halvex_cuda::convert_element<U>(fmaf(upper, 0.5f, lower * 0.5f));
}

/// The trapezoids between consecutive listed bands, each weighted by its wavelength step in list order (a step
/// towards a shorter wavelength counts negative); 0 for fewer than two bands.
template <class T>
__device__ __forceinline__ float listed_integral(const T* src, const unsigned int* bands, const float* wl,
                                                 unsigned int base, unsigned int nbands)
{
    using halvex_cuda::round_to_float;
    float acc = 0.0f;
    if (nbands < 2u) {
        return acc;
    }
    float previous = round_to_float(listed_value(src, bands, base, 0));
    float previous_wl = wl[0];
    for (unsigned int k = 1; k < nbands; ++k) {
        const float v = round_to_float(listed_value(src, bands, base, k));
        const float step = wl[k] - previous_wl;
        const float mid = fmaf(v - previous, 0.5f, previous);
        acc = fmaf(step, mid, acc);
        previous = v;
        previous_wl = wl[k];
    }
    return acc;
}

/// The area under the line from the first to the last listed value over `span`; 0 for a single band, whatever its
/// value.
template <class T>
__device__ __forceinline__ float listed_envelope(const T* src, const unsigned int* bands, float span, unsigned int base,
                                                 unsigned int nbands)
{
    using halvex_cuda::round_to_float;
    if (nbands < 2u) {
        return 0.0f;
    }
    const float a = round_to_float(listed_value(src, bands, base, 0));
    const float b = round_to_float(listed_value(src, bands, base, nbands - 1u));
    return fmaf(b - a, 0.5f, a) * span;
}

}  // namespace halvex::cuda::computation::kernels

// The kernels are in the global namespace, so the launch log names them without the library's namespace.

template <class T, class U>
__global__ void kernel_range_average(const T* src, U* dst, const unsigned int* bands, dim3 dims, unsigned int nbands)
{
    namespace k = halvex::cuda::computation::kernels;
    k::store_per_pixel(dst, dims, [&](unsigned int base) {
        const float mean = k::listed_sum(src, bands, base, nbands) / halvex_cuda::round_to_float(nbands);
        return halvex_cuda::convert_element<U>(mean);
    });
}

template <class T, class U>
__global__ void kernel_range_sum(const T* src, U* dst, const unsigned int* bands, dim3 dims, unsigned int nbands)
{
    namespace k = halvex::cuda::computation::kernels;
    k::store_per_pixel(dst, dims, [&](unsigned int base) {
        return halvex_cuda::convert_element<U>(k::listed_sum(src, bands, base, nbands));
    });
}

template <class T, class U>
__global__ void kernel_range_minval(const T* src, U* dst, const unsigned int* bands, dim3 dims, unsigned int nbands)
{
    namespace k = halvex::cuda::computation::kernels;
    k::store_per_pixel(dst, dims, [&](unsigned int base) {
        return halvex_cuda::convert_element<U>(k::listed_extreme<true>(src, bands, base, nbands));
    });
}

template <class T, class U>
__global__ void kernel_range_maxval(const T* src, U* dst, const unsigned int* bands, dim3 dims, unsigned int nbands)
{
    namespace k = halvex::cuda::computation::kernels;
    k::store_per_pixel(dst, dims, [&](unsigned int base) {
        return halvex_cuda::convert_element<U>(k::listed_extreme<false>(src, bands, base, nbands));
    });
}

template <class T, class U>
__global__ void kernel_range_median(const T* src, U* dst, const unsigned int* bands, dim3 dims, unsigned int nbands)
{
    namespace k = halvex::cuda::computation::kernels;
    k::store_per_pixel(dst, dims, [&](unsigned int base) { return k::listed_median<T, U>(src, bands, base, nbands); });
}

template <class T, class U>
__global__ void kernel_range_variance(const T* src, U* dst, const unsigned int* bands, dim3 dims, unsigned int nbands)
{
    namespace k = halvex::cuda::computation::kernels;
    k::store_per_pixel(dst, dims, [&](unsigned int base) {
        return halvex_cuda::convert_element<U>(k::listed_variance(src, bands, base, nbands));
    });
}

template <class T, class U>
__global__ void kernel_range_stddev(const T* src, U* dst, const unsigned int* bands, dim3 dims, unsigned int nbands)
{
    namespace k = halvex::cuda::computation::kernels;
    k::store_per_pixel(dst, dims, [&](unsigned int base) {
        return halvex_cuda::convert_element<U>(sqrtf(k::listed_variance(src, bands, base, nbands)));
    });
}

template <class T, class U>
__global__ void kernel_range_integral(const T* src, U* dst, const unsigned int* bands, const float* wl, dim3 dims,
                                      unsigned int nbands)
{
    namespace k = halvex::cuda::computation::kernels;
    k::store_per_pixel(dst, dims, [&](unsigned int base) {
        return halvex_cuda::convert_element<U>(k::listed_integral(src, bands, wl, base, nbands));
    });
}

template <class T, class U>
__global__ void kernel_range_envelope(const T* src, U* dst, const unsigned int* bands, float span, dim3 dims,
                                      unsigned int nbands)
{
    namespace k = halvex::cuda::computation::kernels;
    k::store_per_pixel(dst, dims, [&](unsigned int base) {
        return halvex_cuda::convert_element<U>(k::listed_envelope(src, bands, span, base, nbands));
    });
}

namespace halvex::cuda::computation::kernels {

template <class T, class U>
void launch_range(range_statistic statistic, const T* src, U* dst, const range_bands& b, dim3 dims, cudaStream_t stream)
{
    const unsigned int pixels = dims.x * dims.y;
    if (pixels == 0) {
        return;  // a grid of no blocks is refused and would leave an error for a later status check
    }
    const dim3 grid(blocks_for(pixels));
    switch (statistic) {
    case range_statistic::average:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_range_average<T, U>)(src, dst, b.bands, dims, b.count);
        break;
    case range_statistic::median:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_range_median<T, U>)(src, dst, b.bands, dims, b.count);
        break;
    case range_statistic::minval:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_range_minval<T, U>)(src, dst, b.bands, dims, b.count);
        break;
    case range_statistic::maxval:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_range_maxval<T, U>)(src, dst, b.bands, dims, b.count);
        break;
    case range_statistic::integral:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_range_integral<T, U>)
        (src, dst, b.bands, b.wavelengths, dims, b.count);
        break;
    case range_statistic::envelope:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_range_envelope<T, U>)
        (src, dst, b.bands, b.span, dims, b.count);
        break;
    case range_statistic::stddev:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_range_stddev<T, U>)(src, dst, b.bands, dims, b.count);
        break;
    case range_statistic::variance:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_range_variance<T, U>)(src, dst, b.bands, dims, b.count);
        break;
    case range_statistic::sum:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_range_sum<T, U>)(src, dst, b.bands, dims, b.count);
        break;
    }
}

}  // namespace halvex::cuda::computation::kernels

/// The explicit instantiation of launch_range for one input type T and output type U, inside the namespace above
/// (range_<T>.cu).
#define HALVEX_RANGE_LAUNCH(T, U)                                                                                      \
    template void launch_range(range_statistic, const T*, U*, const range_bands&, dim3, cudaStream_t);
