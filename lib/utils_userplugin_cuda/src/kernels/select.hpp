#pragma once
// Launch of the select kernel (select.cu): one thread per condition element, 256-thread blocks.
#include <cuda_runtime.h>

namespace halvex::cuda::userplugin::kernels {

/// Queues, for every pixel of the condition, result[pixel, k] = upper[pixel, k] where channel 0 of the condition is
/// above `threshold` or not a number, else lower[pixel, k], for k below result_size.z. Sizes are {columns, rows,
/// channels}; an operand of size {0, 0, 0} gives its element k to every pixel. Pointers are device pointers; the
/// caller has checked that every index stays inside its buffer and that the condition's element count is below
/// 2^32 - 255. Nothing is queued for an empty condition. The launch status stays in the runtime's last-error slot.
template <class C>
void launch_select(const C* condition, const float* lower, const float* upper, float* result, dim3 condition_size,
                   dim3 lower_size, dim3 upper_size, dim3 result_size, C threshold, cudaStream_t stream);

}  // namespace halvex::cuda::userplugin::kernels
