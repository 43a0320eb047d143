// The threshold kernels: 5 input types x 5 output types x 2 modes.
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "element_types.hpp"
#include "launch_grid.hpp"
#include "threshold.hpp"

template <class T, class U, bool lowpass>
__global__ void kernel_threshold(const T* in, U* out, unsigned int count, T threshold, U defaultto)
{
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= count) {
        return;
    }
    const T x = in[i];
    // Strict and ordered: an element equal to the threshold, or NaN on either side, never passes.
    const bool passes = lowpass ? x < threshold : x > threshold;
    out[i] = passes ? halvex_cuda::convert_element<U>(x) : defaultto;
}

namespace halvex::cuda::computation::kernels {

template <class T, class U>
void launch_threshold(const T* in, U* out, unsigned int count, T threshold, U defaultto, bool lowpass,
                      cudaStream_t stream)
{
    if (count == 0) {
        return;  // a grid of no blocks is refused and would leave an error for a later status check
    }
    const dim3 grid(blocks_for(count));
    if (lowpass) {
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_threshold<T, U, true>)(in, out, count, threshold,
                                                                                    defaultto);
    } else {
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_threshold<T, U, false>)(in, out, count, threshold,
                                                                                     defaultto);
    }
}

#define HALVEX_THRESHOLD_LAUNCH(T, U)                                                                                  \
    template void launch_threshold<T, U>(const T*, U*, unsigned int, T, U, bool, cudaStream_t);
HALVEX_FOR_EACH_ELEMENT_PAIR(HALVEX_THRESHOLD_LAUNCH)
#undef HALVEX_THRESHOLD_LAUNCH

}  // namespace halvex::cuda::computation::kernels
