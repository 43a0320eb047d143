// The mono kernel: a grey image averaged over a window of bands.
#include <cuda_runtime.h>

#include <halvex_cuda/kernel.hpp>

#include "band_mean.hpp"
#include "mono.hpp"
#include "launch_grid.hpp"

namespace halvex::cuda::userplugin::kernels {

template <class T, class U>
__global__ void FastMonoKernel(const T* cube, U* output, const double* mean, float scale, dim3 cube_size,
                               dim3 output_size, const unsigned int* window)
{
    const unsigned int e = blockIdx.x * blockDim.x + threadIdx.x;
    if (e >= output_size.x * output_size.y) {
        return;
    }
    const unsigned int x = e % output_size.x;
    const unsigned int y = e / output_size.x;
    const T* pixel = cube + (y * cube_size.x + x) * cube_size.z;
    output[e] = scaled_band_mean(pixel, cube_size.z, window[0], window[1], scale, *mean);
}

void launch_fast_mono(const float* cube, float* output, const double* mean, float scale, dim3 cube_size,
                      dim3 output_size, const unsigned int* window, cudaStream_t stream)
{
    const unsigned int count = output_size.x * output_size.y;
    if (count == 0) {
        return;
    }
    HALVEX_LAUNCH(dim3(blocks_for(count)), dim3(block_threads), 0, stream, FastMonoKernel<float, float>)(
        cube, output, mean, scale, cube_size, output_size, window);
}

}  // namespace halvex::cuda::userplugin::kernels
