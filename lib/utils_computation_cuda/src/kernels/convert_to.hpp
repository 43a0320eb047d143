#pragma once
// Launch of the element-type conversion (convert_to.cu): a fixed grid whose threads stride over the elements.
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// Blocks of the conversion grid; with block_threads threads each, one stride covers 524288 elements.
inline constexpr unsigned int conversion_blocks = 2048;

/// Queues output[i] = input[i] converted to U for i below n on stream: alone when factor is exactly 1, else through
/// float times factor. Pointers are device pointers; n plus one stride must stay below 2^32. The launch status stays
/// in the runtime's last-error slot.
template <class T, class U>
void launch_convert(const T* input, U* output, unsigned int n, float factor, cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
