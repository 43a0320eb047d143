#pragma once
// The kernels of the element-wise cube arithmetic and their launch, as templates: each cube_math_<T>.cu instantiates
// them for its operand type T, every output type U and every operation, so no source compiles all 600 kernels.
#include <cuda_runtime.h>

#include <type_traits>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "cube_math.hpp"
#include "launch_grid.hpp"

namespace halvex::cuda::computation::kernels {

/// One element: out = second (op) first. Both operands are first converted to U, so the arithmetic is that of the
/// output type; the result is stored through single precision (a double output carries float values).
template <class T, class U, math_op M>
__device__ __forceinline__ U math_element(T second, T first)
{
    using halvex_cuda::convert_element;
    using halvex_cuda::round_to_float;
    const U a = convert_element<U>(second);
    const U b = convert_element<U>(first);
    if constexpr (M == math_op::power) {
        const U r = convert_element<U>(powf(round_to_float(a), round_to_float(b)));
        return convert_element<U>(round_to_float(r));
    } else if constexpr (M == math_op::logarithm) {
        const U r = convert_element<U>(log(static_cast<double>(a)) / log(static_cast<double>(b)));
        return convert_element<U>(round_to_float(r));
    } else if constexpr (std::is_floating_point_v<U>) {
        U r = a + b;
        if constexpr (M == math_op::subtract) {
            r = a - b;
        } else if constexpr (M == math_op::multiply) {
            r = a * b;
        } else if constexpr (M == math_op::divide) {
            r = a / b;
        }
        return convert_element<U>(round_to_float(r));
    } else {
        // Unsigned 32-bit arithmetic modulo 2^32; 8- and 16-bit outputs read the result as a signed 32-bit value,
        // so a negative difference (or a 16-bit product of 2^31 or more) stores 0. A zero divisor stores 0.
        const unsigned int x = a;
        const unsigned int y = b;
        unsigned int r = x + y;
        if constexpr (M == math_op::subtract) {
            r = x - y;
        } else if constexpr (M == math_op::multiply) {
            r = x * y;
        } else if constexpr (M == math_op::divide) {
            r = y == 0u ? 0u : x / y;
        }
        if constexpr (std::is_same_v<U, unsigned int>) {
            return convert_element<U>(round_to_float(r));
        } else {
            return convert_element<U>(round_to_float(static_cast<int>(r)));
        }
    }
}

/// Shapes other than full: the thread of pixel p walks the channels of p, combining each with the pixel's image
/// value (spatial), the channel's spectrum value (spectral) or the single value (scalar).
template <math_shape S, class T, class U, math_op M>
__device__ __forceinline__ void math_pixel(const T* first, const T* second, U* out, dim3 dims)
{
    const unsigned int pixel = blockIdx.x * blockDim.x + threadIdx.x;
    if (pixel >= dims.x * dims.y) {
        return;
    }
    const unsigned int channels = dims.z;
    const unsigned int base = pixel * channels;
    if constexpr (S == math_shape::spectral) {
        for (unsigned int c = 0; c < channels; ++c) {
            out[base + c] = math_element<T, U, M>(second[base + c], first[c]);
        }
    } else {
        // `first` never shares memory with `out` in these shapes: its value may be read once.
        const T value = S == math_shape::spatial ? first[pixel] : first[0];
        for (unsigned int c = 0; c < channels; ++c) {
            out[base + c] = math_element<T, U, M>(second[base + c], value);
        }
    }
}

}  // namespace halvex::cuda::computation::kernels

template <class T, class U, halvex::cuda::computation::kernels::math_op M>
__global__ void kernel_math_full(const T* first, const T* second, U* out, dim3 dims)
{
    const unsigned int element = blockIdx.x * blockDim.x + threadIdx.x;
    if (element < dims.x * dims.y * dims.z) {
        out[element] = halvex::cuda::computation::kernels::math_element<T, U, M>(second[element], first[element]);
    }
}

template <class T, class U, halvex::cuda::computation::kernels::math_op M>
__global__ void kernel_math_spatial(const T* first, const T* second, U* out, dim3 dims)
{
    using halvex::cuda::computation::kernels::math_shape;
    halvex::cuda::computation::kernels::math_pixel<math_shape::spatial, T, U, M>(first, second, out, dims);
}

template <class T, class U, halvex::cuda::computation::kernels::math_op M>
__global__ void kernel_math_spectral(const T* first, const T* second, U* out, dim3 dims)
{
    using halvex::cuda::computation::kernels::math_shape;
    halvex::cuda::computation::kernels::math_pixel<math_shape::spectral, T, U, M>(first, second, out, dims);
}

template <class T, class U, halvex::cuda::computation::kernels::math_op M>
__global__ void kernel_math_scalar(const T* first, const T* second, U* out, dim3 dims)
{
    using halvex::cuda::computation::kernels::math_shape;
    halvex::cuda::computation::kernels::math_pixel<math_shape::scalar, T, U, M>(first, second, out, dims);
}

namespace halvex::cuda::computation::kernels {

template <class T, class U, math_op M>
void launch_math_shape(math_shape shape, const T* first, const T* second, U* out, dim3 dims, dim3 grid,
                       cudaStream_t stream)
{
    switch (shape) {
    case math_shape::full:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_math_full<T, U, M>)(first, second, out, dims);
        break;
    case math_shape::spatial:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_math_spatial<T, U, M>)(first, second, out, dims);
        break;
    case math_shape::spectral:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_math_spectral<T, U, M>)(first, second, out, dims);
        break;
    case math_shape::scalar:
        HALVEX_LAUNCH(grid, block_threads, 0, stream, kernel_math_scalar<T, U, M>)(first, second, out, dims);
        break;
    }
}

template <class T, class U>
void launch_math(math_shape shape, math_op op, const T* first, const T* second, U* out, dim3 dims, unsigned int count,
                 cudaStream_t stream)
{
    if (count == 0) {
        return;  // a grid of no blocks is refused and would leave an error for a later status check
    }
    // Full shapes run a thread per element; the others a thread per pixel that walks its channels, so a grid of
    // one thread per element would leave all but one thread in `channels` idle.
    const unsigned int threads = shape == math_shape::full || dims.z == 0 ? count : count / dims.z;
    const dim3 grid(blocks_for(threads));
    switch (op) {
    case math_op::add: launch_math_shape<T, U, math_op::add>(shape, first, second, out, dims, grid, stream); break;
    case math_op::subtract:
        launch_math_shape<T, U, math_op::subtract>(shape, first, second, out, dims, grid, stream);
        break;
    case math_op::multiply:
        launch_math_shape<T, U, math_op::multiply>(shape, first, second, out, dims, grid, stream);
        break;
    case math_op::divide:
        launch_math_shape<T, U, math_op::divide>(shape, first, second, out, dims, grid, stream);
        break;
    case math_op::power: launch_math_shape<T, U, math_op::power>(shape, first, second, out, dims, grid, stream); break;
    case math_op::logarithm:
        launch_math_shape<T, U, math_op::logarithm>(shape, first, second, out, dims, grid, stream);
        break;
    }
}

}  // namespace halvex::cuda::computation::kernels
