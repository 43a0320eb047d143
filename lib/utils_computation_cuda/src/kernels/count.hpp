#pragma once
// Launch of the value count (count.cu). Pointers are device pointers; the launch statuses stay in the runtime's
// last-error slot.
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// Blocks of the first stage of a count: one partial count each.
inline constexpr unsigned int count_blocks = 256;

/// Queues out[0] = the number of i < n with |float(in[i]) - target| <= 1e-5, through `partials` (count_blocks
/// counters, each written by the first stage), on stream.
template <class T, class U>
void launch_count(const T* in, unsigned int* partials, U* out, unsigned int n, float target, cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
