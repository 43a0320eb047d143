// The channel merging kernels for the 25 pairs of input and output element types.
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "launch_grid.hpp"
#include "merge_channels.hpp"

/// The thread of pixel p reads p of every input, caps it and writes the pixel's channels side by side.
template <class T, class U>
__global__ void kernel_merge_channels(const T* const* inputs, U* output, dim3 dims, float max_value)
{
    const unsigned int pixel = blockIdx.x * blockDim.x + threadIdx.x;
    if (pixel >= dims.x * dims.y || dims.z == 0) {
        return;
    }
    for (unsigned int c = 0; c < dims.z; ++c) {
        float v = halvex_cuda::round_to_float(inputs[c][pixel]);
        if (v > max_value) {
            v = max_value;
        }
        output[pixel * dims.z + c] = halvex_cuda::convert_element<U>(v);
    }
}

namespace halvex::cuda::computation::kernels {

template <class T, class U>
void launch_merge_channels(const T* const* inputs, U* out, dim3 dims, float max_value, unsigned int pixels,
                           cudaStream_t stream)
{
    if (pixels == 0 || dims.z == 0) {
        return;  // a grid of no blocks is refused and would leave an error for a later status check
    }
    HALVEX_LAUNCH(dim3(blocks_for(pixels)), block_threads, 0, stream, kernel_merge_channels<T, U>)
    (inputs, out, dims, max_value);
}

#define HALVEX_MERGE_FROM(T)                                                                                           \
    template void launch_merge_channels(const T* const*, unsigned char*, dim3, float, unsigned int, cudaStream_t);     \
    template void launch_merge_channels(const T* const*, float*, dim3, float, unsigned int, cudaStream_t);             \
    template void launch_merge_channels(const T* const*, unsigned short*, dim3, float, unsigned int, cudaStream_t);    \
    template void launch_merge_channels(const T* const*, unsigned int*, dim3, float, unsigned int, cudaStream_t);      \
    template void launch_merge_channels(const T* const*, double*, dim3, float, unsigned int, cudaStream_t);
HALVEX_MERGE_FROM(unsigned char)
HALVEX_MERGE_FROM(float)
HALVEX_MERGE_FROM(unsigned short)
HALVEX_MERGE_FROM(unsigned int)
HALVEX_MERGE_FROM(double)
#undef HALVEX_MERGE_FROM

}  // namespace halvex::cuda::computation::kernels
