#pragma once
// Launch of the threshold: one kernel per input type T, output type U and mode (threshold.cu).
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// Queues out[i] = in[i] where it passes (lowpass: in[i] < threshold, else in[i] > threshold, compared in T), else
/// defaultto, for i below count, on stream: 256-thread blocks, one thread per element; nothing for count 0.
/// Pointers are device pointers; count is below 2^32 - 255. The launch status stays in the runtime's last-error slot.
template <class T, class U>
void launch_threshold(const T* in, U* out, unsigned int count, T threshold, U defaultto, bool lowpass,
                      cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
