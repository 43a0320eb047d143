#pragma once
// Launch of the fast RGB kernel (FastRGB.cu): one thread per colour value, 256-thread blocks.
#include <cuda_runtime.h>

namespace halvex::cuda::userplugin::kernels {

/// Queues output[3p + c] = the mean of bands table[2c] to table[2c + 1] of cube pixel p, times scale / *mean, for
/// every pixel p of the output and colour c (0 red, 1 green, 2 blue); 0 for a window that is inverted or reaches
/// past the cube's bands. Pointers are device pointers; three times the pixel count is below 2^32 - 255. Nothing is
/// queued for an empty output. The launch status stays in the runtime's last-error slot.
void launch_fast_rgb(const float* cube, float* output, const double* mean, float scale, dim3 cube_size,
                     dim3 output_size, const unsigned int* table, cudaStream_t stream);

}  // namespace halvex::cuda::userplugin::kernels
