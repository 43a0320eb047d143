#pragma once
// Launch of the channel merging (merge_channels.cu): one thread per pixel writes all channels of its pixel.
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// Queues out[p * dims.z + c] = inputs[c][p], capped at max_value and converted to U, for the `pixels` = dims.x *
/// dims.y pixels and the dims.z channels on stream; nothing for no pixel or channel. `inputs` is a device table of
/// dims.z device addresses; pixels * dims.z stays below 2^32 - 255.
template <class T, class U>
void launch_merge_channels(const T* const* inputs, U* out, dim3 dims, float max_value, unsigned int pixels,
                           cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
