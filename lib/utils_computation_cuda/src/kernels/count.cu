// The value count: per block, the elements within the tolerance of the target, then the total of the blocks.
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "count.hpp"
#include "element_types.hpp"
#include "reduce_sum.hpp"

/// partials[b] = the elements i < n that block b's threads reach (from b * B + t in steps of the grid's width) with
/// |float(in[i]) - target| <= 1e-5. Each thread counts in a register, the block adds its B counters (B * 4 dynamic
/// bytes) in a tree of halvings: with block barriers down to 64, then inside the first warp.
template <unsigned int B, class T, class C>
__global__ void kernel_compare_reduce(const T* in, C* partials, unsigned int n, float target) HALVEX_USES_BARRIERS
{
    HALVEX_DYNAMIC_SHARED(unsigned int, sdata);
    const unsigned int t = threadIdx.x;
    const unsigned int width = gridDim.x * B;
    C count = 0;
    for (unsigned int i = blockIdx.x * B + t; i < n; i += width) {
        const float difference = fabsf(halvex_cuda::round_to_float(in[i]) - target);
        if (static_cast<double>(difference) <= 1e-5) {
            ++count;
        }
    }
    sdata[t] = count;
    __syncthreads();
    // Each step writes only below the offset and reads only at or above it, then the threads wait.
    for (unsigned int offset = B / 2; offset > 32; offset /= 2) {
        if (t < offset) {
            sdata[t] += sdata[t + offset];
        }
        __syncthreads();
    }
    if (t < 32) {
        for (unsigned int offset = 32; offset > 0; offset /= 2) {
            if (t < offset) {
                sdata[t] += sdata[t + offset];
            }
            __syncwarp();
        }
    }
    if (t == 0) {
        partials[blockIdx.x] = sdata[0];
    }
}

namespace halvex::cuda::computation::kernels {
namespace {
constexpr unsigned int first_stage_threads = 512;
constexpr unsigned int second_stage_threads = 32;
}  // namespace

template <class T, class U>
void launch_count(const T* in, unsigned int* partials, U* out, unsigned int n, float target, cudaStream_t stream)
{
    HALVEX_LAUNCH(count_blocks, first_stage_threads, first_stage_threads * sizeof(unsigned int), stream,
                  kernel_compare_reduce<first_stage_threads, T, unsigned int>)
    (in, partials, n, target);
    HALVEX_LAUNCH(1, second_stage_threads, second_stage_threads * sizeof(double), stream,
                  kernel_reduce_sum<second_stage_threads, unsigned int, U>)
    (partials, out, count_blocks);
}

#define HALVEX_COUNT_LAUNCH(T, U)                                                                                      \
    template void launch_count<T, U>(const T*, unsigned int*, U*, unsigned int, float, cudaStream_t);
HALVEX_FOR_EACH_ELEMENT_PAIR(HALVEX_COUNT_LAUNCH)
#undef HALVEX_COUNT_LAUNCH

}  // namespace halvex::cuda::computation::kernels
