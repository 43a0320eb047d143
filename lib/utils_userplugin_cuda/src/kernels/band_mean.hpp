#pragma once
// What the mono and the fast RGB kernels share: the mean of a pixel's window of bands, scaled to display units.
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

namespace halvex::cuda::userplugin::kernels {

/// The mean of bands lo to hi (both included) of the spectrum at `pixel`, added in float in ascending order, times
/// scale / mean in double; 0 for a window that is empty or reaches past the spectrum's `bands`.
__device__ inline float scaled_band_mean(const float* pixel, unsigned int bands, unsigned int lo, unsigned int hi,
                                         float scale, double mean)
{
    if (hi < lo || hi >= bands) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (unsigned int i = lo;; ++i) {  // stops at hi itself, so hi = 2^32 - 1 still ends
        sum = sum + pixel[i];
        if (i == hi) {
            break;
        }
    }
    const float m = sum / halvex_cuda::round_to_float(hi - lo + 1u);
    return halvex_cuda::round_to_float((static_cast<double>(scale) / mean) * static_cast<double>(m));
}

}  // namespace halvex::cuda::userplugin::kernels
