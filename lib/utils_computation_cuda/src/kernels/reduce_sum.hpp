#pragma once
// The block sum shared by the whole-buffer reductions, included by their kernel sources (dialect only).
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

namespace halvex::cuda::computation {

/// Block b writes out[b] = the sum, in double, of in[i] for every i < n that the grid's threads reach from
/// b * B + t in steps of the grid's width, converted into U. Each thread adds its own elements in increasing index
/// order, then the block adds its B partials in a tree of halvings in shared memory (one double per thread, B * 8
/// dynamic bytes), so the order of every addition, and with it the result, is fixed. Launch with B threads per block.
/// n must stay at least a grid's width below 2^32, so the index does not wrap.
template <unsigned int B, class T, class U>
__global__ void kernel_reduce_sum(const T* in, U* out, unsigned int n) HALVEX_USES_BARRIERS
{
    HALVEX_DYNAMIC_SHARED(double, sdata);
    const unsigned int t = threadIdx.x;
    sdata[t] = 0.0;
    unsigned int i = blockIdx.x * B + t;
    if (i < n) {
        const unsigned int width = gridDim.x * B;
        double running = 0.0;
        while (i < n) {
            running += static_cast<double>(in[i]);
            i += width;
        }
        sdata[t] = running;
    }
    __syncthreads();
    // Each step writes only below the stride and reads only at or above it, then the whole block waits.
    for (unsigned int stride = B / 2; stride > 0; stride /= 2) {
        if (t < stride) {
            sdata[t] += sdata[t + stride];
        }
        __syncthreads();
    }
    if (t == 0) {
        out[blockIdx.x] = halvex_cuda::convert_element<U>(sdata[0]);
    }
}

}  // namespace halvex::cuda::computation
