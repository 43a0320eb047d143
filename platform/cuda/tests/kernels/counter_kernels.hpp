#pragma once
// counter++ by every thread of one block, the missing atomic, in a static shared variable of a barrier-free kernel;
// the mended form counts each thread in a cell of its own. Two kernel sources include it, one built with the race
// check's access records and one without; each passes a Build type of its own, so that their kernels stay apart.
#include <cuda_runtime.h>

#include <halvex_cuda/kernel.hpp>

namespace halvex_cuda::testing {

template <bool Mended, class Build>
__global__ void kernel_increment_static_counter(unsigned int* out)
{
    HALVEX_SHARED(unsigned int, counter, );
    HALVEX_SHARED(unsigned int, cells, [1024]);
    const unsigned int t = threadIdx.x;
    if (Mended) {
        cells[t] = 0;
        cells[t]++;
        out[t] = cells[t];
    } else {
        counter++;
        out[t] = 1;
    }
}

/// One block of n threads (at most 1024): out[t] = 1 for every thread.
template <class Build>
void launch_increment_static_counter(unsigned int* out, unsigned int n, bool mended, cudaStream_t stream)
{
    if (mended) {
        HALVEX_LAUNCH(1, n, 0, stream, kernel_increment_static_counter<true, Build>)(out);
    } else {
        HALVEX_LAUNCH(1, n, 0, stream, kernel_increment_static_counter<false, Build>)(out);
    }
}

}  // namespace halvex_cuda::testing
