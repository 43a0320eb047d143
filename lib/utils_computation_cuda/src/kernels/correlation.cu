// The spectral-angle kernels: 5 input types x 5 output types.
#include <cuda_runtime.h>

#include <type_traits>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "correlation.hpp"
#include "element_types.hpp"
#include "launch_grid.hpp"

namespace halvex::cuda::computation::kernels {

/// Band value x added to the window sum: in float, but a double cube adds in double and rounds once per addition.
template <class T>
__device__ __forceinline__ float add_band(float sum, T x)
{
    if constexpr (std::is_same_v<T, double>) {
        return halvex_cuda::round_to_float(static_cast<double>(sum) + x);
    } else {
        return sum + halvex_cuda::round_to_float(x);
    }
}

/// Band value x divided by the pixel's mean: in float, but a double cube divides in double and rounds once.
template <class T>
__device__ __forceinline__ float scale_band(T x, float mean)
{
    if constexpr (std::is_same_v<T, double>) {
        return halvex_cuda::round_to_float(x / static_cast<double>(mean));
    } else {
        return halvex_cuda::round_to_float(x) / mean;
    }
}

}  // namespace halvex::cuda::computation::kernels

template <class T, class U>
__global__ void kernel_correlation_sam(const T* in, U* labels, const float* reference, float reference_norm,
                                       dim3 in_dims, dim3 out_dims, unsigned int first_band, unsigned int last_band,
                                       float angle_limit, U match, U nomatch)
{
    using halvex::cuda::computation::kernels::add_band;
    using halvex::cuda::computation::kernels::scale_band;
    const unsigned int pixel = blockIdx.x * blockDim.x + threadIdx.x;
    if (pixel >= out_dims.x * out_dims.y) {
        return;
    }
    const T* spectrum = in + pixel * in_dims.z;
    // The loops stop at last_band itself, so a window ending at the largest band index still ends.
    float sum = 0.0f;
    if (first_band <= last_band) {
        for (unsigned int b = first_band;; ++b) {
            sum = add_band(sum, spectrum[b]);
            if (b == last_band) {
                break;
            }
        }
    }
    const float mean = sum / halvex_cuda::round_to_float(last_band - first_band + 1u);
    float dot = 0.0f;
    float norm_squared = 0.0f;
    if (first_band <= last_band) {
        for (unsigned int b = first_band;; ++b) {
            const float v = scale_band(spectrum[b], mean);
            dot = fmaf(reference[b], v, dot);
            norm_squared = fmaf(v, v, norm_squared);
            if (b == last_band) {
                break;
            }
        }
    }
    float cosine = dot / (sqrtf(norm_squared) * reference_norm);
    // Rounding can carry the cosine of a pixel proportional to the reference just past 1; clamped, it matches.
    // Written with comparisons so that a NaN cosine (a window summing to 0) stays NaN and never matches.
    if (cosine > 1.0f) {
        cosine = 1.0f;
    } else if (cosine < -1.0f) {
        cosine = -1.0f;
    }
    labels[pixel] = acosf(cosine) <= angle_limit ? match : nomatch;
}

namespace halvex::cuda::computation::kernels {

template <class T, class U>
void launch_correlation_sam(const T* in, U* labels, dim3 in_dims, const angle_labelling<U>& labelling,
                            cudaStream_t stream)
{
    const unsigned int pixels = in_dims.x * in_dims.y;
    if (pixels == 0) {
        return;  // a grid of no blocks is refused and would leave an error for a later status check
    }
    const dim3 out_dims(in_dims.x, in_dims.y, 1);
    HALVEX_LAUNCH(dim3(blocks_for(pixels)), block_threads, 0, stream, kernel_correlation_sam<T, U>)(
        in, labels, labelling.reference, labelling.reference_norm, in_dims, out_dims, labelling.first_band,
        labelling.last_band, labelling.angle_limit, labelling.match, labelling.nomatch);
}

#define HALVEX_CORRELATION_LAUNCH(T, U)                                                                                \
    template void launch_correlation_sam<T, U>(const T*, U*, dim3, const angle_labelling<U>&, cudaStream_t);
HALVEX_FOR_EACH_ELEMENT_PAIR(HALVEX_CORRELATION_LAUNCH)
#undef HALVEX_CORRELATION_LAUNCH

}  // namespace halvex::cuda::computation::kernels
