// The cube arithmetic kernels for unsigned char operands: 5 output types x 4 shapes x 6 operations.
#include "cube_math_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_math(math_shape, math_op, const unsigned char*, const unsigned char*, unsigned char*, dim3,
                          unsigned int, cudaStream_t);
template void launch_math(math_shape, math_op, const unsigned char*, const unsigned char*, float*, dim3, unsigned int,
                          cudaStream_t);
template void launch_math(math_shape, math_op, const unsigned char*, const unsigned char*, unsigned short*, dim3,
                          unsigned int, cudaStream_t);
template void launch_math(math_shape, math_op, const unsigned char*, const unsigned char*, unsigned int*, dim3,
                          unsigned int, cudaStream_t);
template void launch_math(math_shape, math_op, const unsigned char*, const unsigned char*, double*, dim3, unsigned int,
                          cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
