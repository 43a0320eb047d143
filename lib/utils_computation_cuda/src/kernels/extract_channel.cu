// The channel extraction kernels, one band passed by value or a list of bands in device memory.
#include <cuda_runtime.h>

#include <halvex_cuda/kernel.hpp>

#include "extract_channel.hpp"
#include "launch_grid.hpp"

template <class T>
__global__ void extractChannelKernel(const T* in, T* out, dim3 dims, unsigned int band)
{
    const unsigned long long pixel = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (pixel < static_cast<unsigned long long>(dims.x) * dims.y) {
        out[pixel] = in[pixel * dims.z + band];
    }
}

template <class T>
__global__ void kernel_extract_channels(const T* in, T* out, const unsigned int* bands, dim3 dims, unsigned int n)
{
    const unsigned long long pixel = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (n == 0 || pixel >= static_cast<unsigned long long>(dims.x) * dims.y) {
        return;
    }
    const T* source = in + pixel * dims.z;
    T* target = out + pixel * n;
    for (unsigned int k = 0; k < n; ++k) {
        target[k] = source[bands[k]];
    }
}

namespace halvex::cuda::computation::kernels {

template <class T>
void launch_extract_channel(const T* in, T* out, dim3 dims, unsigned int band, unsigned int pixels, cudaStream_t stream)
{
    if (pixels == 0) {
        return;  // a grid of no blocks is refused and would leave an error for a later status check
    }
    HALVEX_LAUNCH(dim3(blocks_for(pixels)), block_threads, 0, stream, extractChannelKernel<T>)(in, out, dims, band);
}

template <class T>
void launch_extract_channels(const T* in, T* out, const unsigned int* bands, dim3 dims, unsigned int n,
                             unsigned int pixels, cudaStream_t stream)
{
    if (pixels == 0 || n == 0) {
        return;
    }
    HALVEX_LAUNCH(dim3(blocks_for(pixels)), block_threads, 0, stream, kernel_extract_channels<T>)
    (in, out, bands, dims, n);
}

#define HALVEX_EXTRACT_FOR(T)                                                                                          \
    template void launch_extract_channel(const T*, T*, dim3, unsigned int, unsigned int, cudaStream_t);                \
    template void launch_extract_channels(const T*, T*, const unsigned int*, dim3, unsigned int, unsigned int,         \
                                          cudaStream_t);
HALVEX_EXTRACT_FOR(unsigned short)
HALVEX_EXTRACT_FOR(unsigned char)
HALVEX_EXTRACT_FOR(float)
HALVEX_EXTRACT_FOR(unsigned int)
HALVEX_EXTRACT_FOR(double)
#undef HALVEX_EXTRACT_FOR

}  // namespace halvex::cuda::computation::kernels
