#pragma once
// Launch of the element-wise cube arithmetic: one kernel per operand shape, operand type T, output type U and
// operation (cube_math_kernels.hpp), compiled in one source per T (cube_math_<T>.cu).
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// The operations, numbered as MathType numbers them (<halvex/cuda/computation/cube_math.hpp>, which kernel sources
/// cannot include); the host side checks that the two agree.
enum class math_op : int {
    add = 0,
    subtract = 1,
    multiply = 2,
    divide = 3,
    power = 4,
    logarithm = 5
};

/// How `first` meets `second`: element by element, one image for every band, one spectrum for every pixel, or one
/// value for everything.
enum class math_shape {
    full,
    spatial,
    spectral,
    scalar
};

/// Queues out = second (op) first on stream: 256-thread blocks, one thread per element of `second` (count =
/// dims.x * dims.y * dims.z, below 2^32 - 255); nothing for count 0.
/// Pointers are device pointers; `out` may be `second`. The launch status stays in the runtime's last-error slot.
template <class T, class U>
void launch_math(math_shape shape, math_op op, const T* first, const T* second, U* out, dim3 dims, unsigned int count,
                 cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
