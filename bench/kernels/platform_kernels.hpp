#pragma once
// Kernels that measure the CPU stand-in (platform_kernels.cu) and the host functions that launch them.
#include <cuda_runtime.h>

namespace halvex_cuda::bench {

/// One block of one thread that does nothing.
void launch_empty(cudaStream_t stream);
/// One block of threads that meet at one barrier; out[0] = the last thread's index.
void launch_barrier(unsigned int threads, unsigned int* out, cudaStream_t stream);
/// y[i] = a * x[i] + y[i], one thread per element, 256 threads per block.
void launch_axpy(unsigned int n, float a, const float* x, float* y, cudaStream_t stream);
/// partial[b] = the sum of block b's 512 elements (and of every gridDim.x-th further block), a __syncthreads tree
/// in dynamic shared memory; blocks of 512 threads.
void launch_tree_sum(unsigned int blocks, const float* in, double* partial, unsigned int n, cudaStream_t stream);

}  // namespace halvex_cuda::bench
