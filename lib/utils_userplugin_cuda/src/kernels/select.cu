// The select kernels: a float or an 8-bit condition choosing between two float operands.
#include <cuda_runtime.h>

#include <halvex_cuda/kernel.hpp>

#include "launch_grid.hpp"
#include "select.hpp"

namespace halvex::cuda::userplugin::kernels {

/// Element k of pixel (x, y) of an operand; a broadcast operand (size {0, 0, 0}) gives its element k everywhere.
__device__ inline unsigned int operand_index(dim3 size, unsigned int x, unsigned int y, unsigned int k)
{
    return size.x == 0 ? k : (y * size.x + x) * size.z + k;
}

template <class C, class V>
__global__ void SelectKernel(const C* condition, const V* lower, const V* upper, V* result, dim3 condition_size,
                             dim3 lower_size, dim3 upper_size, dim3 result_size, C threshold)
{
    const unsigned int e = blockIdx.x * blockDim.x + threadIdx.x;
    if (e >= condition_size.x * condition_size.y * condition_size.z) {
        return;
    }
    // The grid has a thread per condition element, but only channel 0 decides: its thread writes the pixel, so no
    // two threads store the same element.
    if (e % condition_size.z != 0) {
        return;
    }
    const unsigned int p = e / condition_size.z;
    const unsigned int y = p / condition_size.x;
    const unsigned int x = p % condition_size.x;
    const C c = condition[e];
    const bool take_upper = !(c <= threshold);  // above, or unordered (NaN)
    for (unsigned int k = 0; k < result_size.z; ++k) {
        result[(y * result_size.x + x) * result_size.z + k] =
            take_upper ? upper[operand_index(upper_size, x, y, k)] : lower[operand_index(lower_size, x, y, k)];
    }
}

template <class C>
void launch_select(const C* condition, const float* lower, const float* upper, float* result, dim3 condition_size,
                   dim3 lower_size, dim3 upper_size, dim3 result_size, C threshold, cudaStream_t stream)
{
    const unsigned int count = condition_size.x * condition_size.y * condition_size.z;
    if (count == 0) {
        return;  // a grid of no blocks is refused and would leave an error for a later status check
    }
    HALVEX_LAUNCH(dim3(blocks_for(count)), dim3(block_threads), 0, stream, SelectKernel<C, float>)(
        condition, lower, upper, result, condition_size, lower_size, upper_size, result_size, threshold);
}

template void launch_select<float>(const float*, const float*, const float*, float*, dim3, dim3, dim3, dim3, float,
                                   cudaStream_t);
template void launch_select<unsigned char>(const unsigned char*, const float*, const float*, float*, dim3, dim3, dim3,
                                           dim3, unsigned char, cudaStream_t);

}  // namespace halvex::cuda::userplugin::kernels
