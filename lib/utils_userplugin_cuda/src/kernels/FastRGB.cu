// The fast RGB kernel: each colour of a pixel averaged over its own window of bands.
#include <cuda_runtime.h>

#include <halvex_cuda/kernel.hpp>

#include "FastRGB.hpp"
#include "band_mean.hpp"
#include "launch_grid.hpp"

namespace halvex::cuda::userplugin::kernels {

template <class T, class U>
__global__ void FastRGBKernelSingle(const T* cube, U* output, const double* mean, float scale, dim3 cube_size,
                                    dim3 output_size, const unsigned int* table)
{
    const unsigned int e = blockIdx.x * blockDim.x + threadIdx.x;
    if (e >= output_size.x * output_size.y * 3u) {
        return;
    }
    const unsigned int c = e % 3u;
    const unsigned int q = e / 3u;
    const unsigned int x = q % output_size.x;
    const unsigned int y = q / output_size.x;
    const T* pixel = cube + (y * cube_size.x + x) * cube_size.z;
    output[e] = scaled_band_mean(pixel, cube_size.z, table[2u * c], table[2u * c + 1u], scale, *mean);
}

void launch_fast_rgb(const float* cube, float* output, const double* mean, float scale, dim3 cube_size,
                     dim3 output_size, const unsigned int* table, cudaStream_t stream)
{
    const unsigned int count = output_size.x * output_size.y * 3u;
    if (count == 0) {
        return;
    }
    HALVEX_LAUNCH(dim3(blocks_for(count)), dim3(block_threads), 0, stream, FastRGBKernelSingle<float, float>)(
        cube, output, mean, scale, cube_size, output_size, table);
}

}  // namespace halvex::cuda::userplugin::kernels
