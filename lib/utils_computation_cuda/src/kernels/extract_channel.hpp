#pragma once
// Launch of the channel extraction (extract_channel.cu): one thread per pixel copies the chosen bands of its pixel.
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// Queues out[p] = in[p * dims.z + band] for the `pixels` = dims.x * dims.y pixels on stream; nothing for no pixel.
/// Pointers are device pointers; pixels stays below 2^31 - 255.
template <class T>
void launch_extract_channel(const T* in, T* out, dim3 dims, unsigned int band, unsigned int pixels,
                            cudaStream_t stream);

/// Queues out[p * n + k] = in[p * dims.z + bands[k]] for every pixel and k below n on stream; nothing for no pixel
/// or no band. `bands` is a device array of n band numbers; pixels * n stays below 2^32.
template <class T>
void launch_extract_channels(const T* in, T* out, const unsigned int* bands, dim3 dims, unsigned int n,
                             unsigned int pixels, cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
