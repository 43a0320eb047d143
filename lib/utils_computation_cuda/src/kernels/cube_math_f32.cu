// The cube arithmetic kernels for float operands: 5 output types x 4 shapes x 6 operations.
#include "cube_math_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_math(math_shape, math_op, const float*, const float*, unsigned char*, dim3, unsigned int,
                          cudaStream_t);
template void launch_math(math_shape, math_op, const float*, const float*, float*, dim3, unsigned int, cudaStream_t);
template void launch_math(math_shape, math_op, const float*, const float*, unsigned short*, dim3, unsigned int,
                          cudaStream_t);
template void launch_math(math_shape, math_op, const float*, const float*, unsigned int*, dim3, unsigned int,
                          cudaStream_t);
template void launch_math(math_shape, math_op, const float*, const float*, double*, dim3, unsigned int, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
