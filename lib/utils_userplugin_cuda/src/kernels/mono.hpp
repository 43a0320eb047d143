#pragma once
// Launch of the mono kernel (mono.cu): one thread per output pixel, 256-thread blocks.
#include <cuda_runtime.h>

namespace halvex::cuda::userplugin::kernels {

/// Queues output[p] = the mean of bands window[0] to window[1] of cube pixel p, times scale / *mean, for every pixel p
/// of the output (columns and rows of output_size, which the cube's cover); 0 for a window that is inverted or
/// reaches past the cube's bands. Pointers are device pointers; the pixel count is below 2^32 - 255. Nothing is
/// queued for an empty output. The launch status stays in the runtime's last-error slot.
void launch_fast_mono(const float* cube, float* output, const double* mean, float scale, dim3 cube_size,
                      dim3 output_size, const unsigned int* window, cudaStream_t stream);

}  // namespace halvex::cuda::userplugin::kernels
