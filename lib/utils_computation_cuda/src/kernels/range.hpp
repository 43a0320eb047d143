#pragma once
// Launch of the per-pixel band-range statistics: nine kernels per input type T and output type U
// (range_kernels.hpp), compiled in one source per T (range_<T>.cu).
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// The statistic a launch computes.
enum class range_statistic {
    average,
    median,
    minval,
    maxval,
    integral,
    envelope,
    stddev,
    variance,
    sum
};

/// The median keeps a pixel's listed values in a per-thread array of this many elements.
inline constexpr unsigned int median_band_limit = 256;

/// What one launch reads besides the input: the band list, and the wavelength argument of the two statistics that
/// need one. All pointers are device pointers.
struct range_bands {
    const unsigned int* bands;
    unsigned int count;        ///< at least 1; 2 to median_band_limit for the median
    const float* wavelengths;  ///< integral: the listed bands' wavelengths in list order; otherwise unused
    float span;                ///< envelope: wavelength of the last listed band minus that of the first
};

/// Queues the statistic of every pixel of `src` (dims = columns, rows, channels; fewer than 2^32 elements) into
/// `dst` on stream: 256-thread blocks, one thread per pixel; nothing for an image without pixels. Every band index
/// is below dims.z. The launch status stays in the runtime's last-error slot.
template <class T, class U>
void launch_range(range_statistic statistic, const T* src, U* dst, const range_bands& bands, dim3 dims,
                  cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
