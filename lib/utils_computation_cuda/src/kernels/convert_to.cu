// The element-type conversion kernels, scaled and unscaled, for the 25 pairs of element types.
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "convert_to.hpp"
#include "launch_grid.hpp"

/// output[i] = input[i] times factor: the element becomes a float, is multiplied in single precision and stored as U.
/// Threads index as if blocks had Threads threads and stride over the whole grid.
template <unsigned int Threads, class T, class U>
__global__ void convertToKernel(const T* input, U* output, unsigned int n, float factor)
{
    unsigned int i = blockIdx.x * Threads + threadIdx.x;
    const unsigned int stride = gridDim.x * Threads;
    while (i < n) {
        output[i] = halvex_cuda::convert_element<U>(halvex_cuda::round_to_float(input[i]) * factor);
        i += stride;
    }
}

/// output[i] = input[i] converted directly, so copies and widenings stay exact.
template <unsigned int Threads, class T, class U>
__global__ void convertToKernel(const T* input, U* output, unsigned int n)
{
    unsigned int i = blockIdx.x * Threads + threadIdx.x;
    const unsigned int stride = gridDim.x * Threads;
    while (i < n) {
        output[i] = halvex_cuda::convert_element<U>(input[i]);
        i += stride;
    }
}

namespace halvex::cuda::computation::kernels {

// The two kernels share a name; a launch names the overload by its type.
template <class T, class U>
using scaled_conversion = void (*)(const T*, U*, unsigned int, float);
template <class T, class U>
using plain_conversion = void (*)(const T*, U*, unsigned int);

template <class T, class U>
void launch_convert(const T* input, U* output, unsigned int n, float factor, cudaStream_t stream)
{
    const dim3 grid(conversion_blocks);
    if (factor == 1.0f) {
        HALVEX_LAUNCH(grid, block_threads, 0, stream,
                      static_cast<plain_conversion<T, U>>(convertToKernel<block_threads, T, U>))
        (input, output, n);
    } else {
        HALVEX_LAUNCH(grid, block_threads, 0, stream,
                      static_cast<scaled_conversion<T, U>>(convertToKernel<block_threads, T, U>))
        (input, output, n, factor);
    }
}

#define HALVEX_CONVERT_FROM(T)                                                                                         \
    template void launch_convert(const T*, unsigned char*, unsigned int, float, cudaStream_t);                         \
    template void launch_convert(const T*, unsigned short*, unsigned int, float, cudaStream_t);                        \
    template void launch_convert(const T*, unsigned int*, unsigned int, float, cudaStream_t);                          \
    template void launch_convert(const T*, float*, unsigned int, float, cudaStream_t);                                 \
    template void launch_convert(const T*, double*, unsigned int, float, cudaStream_t);
HALVEX_CONVERT_FROM(unsigned char)
HALVEX_CONVERT_FROM(unsigned short)
HALVEX_CONVERT_FROM(unsigned int)
HALVEX_CONVERT_FROM(float)
HALVEX_CONVERT_FROM(double)
#undef HALVEX_CONVERT_FROM

}  // namespace halvex::cuda::computation::kernels
