#include "platform_kernels.hpp"

#include <halvex_cuda/kernel.hpp>

namespace halvex_cuda::bench {

__global__ void kernel_empty()
{
}

__global__ void kernel_barrier(unsigned int* out) HALVEX_USES_BARRIERS
{
    HALVEX_DYNAMIC_SHARED(unsigned int, cells);
    cells[threadIdx.x] = threadIdx.x;
    __syncthreads();
    if (threadIdx.x == 0) {
        out[blockIdx.x] = cells[blockDim.x - 1];
    }
}

__global__ void kernel_axpy(unsigned int n, float a, const float* x, float* y)
{
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) {
        y[i] = a * x[i] + y[i];
    }
}

__global__ void kernel_tree_sum(const float* in, double* partial, unsigned int n) HALVEX_USES_BARRIERS
{
    HALVEX_DYNAMIC_SHARED(double, sdata);
    const unsigned int t = threadIdx.x;
    double sum = 0.0;
    for (unsigned int i = blockIdx.x * 512 + t; i < n; i += gridDim.x * 512) {
        sum += in[i];
    }
    sdata[t] = sum;
    __syncthreads();
    for (unsigned int stride = 256; stride > 0; stride /= 2) {
        if (t < stride) {
            sdata[t] += sdata[t + stride];
        }
        __syncthreads();
    }
    if (t == 0) {
        partial[blockIdx.x] = sdata[0];
    }
}

void launch_empty(cudaStream_t stream)
{
    HALVEX_LAUNCH(1, 1, 0, stream, kernel_empty)();
}

void launch_barrier(unsigned int threads, unsigned int* out, cudaStream_t stream)
{
    HALVEX_LAUNCH(1, threads, threads * sizeof(unsigned int), stream, kernel_barrier)(out);
}

void launch_axpy(unsigned int n, float a, const float* x, float* y, cudaStream_t stream)
{
    HALVEX_LAUNCH((n + 255) / 256, 256, 0, stream, kernel_axpy)(n, a, x, y);
}

void launch_tree_sum(unsigned int blocks, const float* in, double* partial, unsigned int n, cudaStream_t stream)
{
    HALVEX_LAUNCH(blocks, 512, 512 * sizeof(double), stream, kernel_tree_sum)(in, partial, n);
}

}  // namespace halvex_cuda::bench
