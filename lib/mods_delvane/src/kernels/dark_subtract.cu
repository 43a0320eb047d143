// The dark subtraction kernel: one thread per info word, over the channels of its pixel.
#include <cuda_runtime.h>

#include <halvex_cuda/kernel.hpp>

#include "module_kernels.hpp"
#include "reference_arithmetic.hpp"

template <class Cube, class Dark, class Info>
__global__ void darkSubtractKernel(Cube* cube, Info* info, const Dark* dark, const Info* dark_info, int tolerance,
                                   bool correct, float factor, dim3 cube_dims, dim3 info_dims)
{
    namespace k = halvex::cuda::delvane::kernels;
    const unsigned long long q = (static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x) / info_dims.z;
    const unsigned long long x = q % info_dims.x;
    const unsigned long long y = q / info_dims.x;
    if (x >= cube_dims.x || y >= cube_dims.y) {
        return;
    }
    const unsigned long long pixel = y * cube_dims.x + x;
    unsigned short flags = static_cast<unsigned short>(info[pixel] | k::moved_saturation(dark_info[pixel], k::dark_flag));
    for (unsigned long long c = 0; c < cube_dims.z; ++c) {
        const unsigned long long i = pixel * cube_dims.z + c;
        const int reference = k::reference_counts(static_cast<int>(dark[i]) * k::scale_of<Dark>(), factor, correct);
        cube[i] = k::dark_subtracted(cube[i], reference, tolerance, flags);
    }
    info[pixel] = flags;
}

namespace halvex::cuda::delvane::kernels {

template <class Cube, class Dark>
void launch_dark_subtract(Cube* cube, unsigned short* info, const Dark* dark, const unsigned short* dark_info,
                          int tolerance, bool correct, float factor, dim3 cube_dims, dim3 info_dims,
                          unsigned int blocks, cudaStream_t stream)
{
    HALVEX_LAUNCH(dim3(blocks), module_block_threads, 0, stream, darkSubtractKernel<Cube, Dark, unsigned short>)
    (cube, info, dark, dark_info, tolerance, correct, factor, cube_dims, info_dims);
}

#define HALVEX_DARK_FOR(Cube, Dark)                                                                                    \
    template void launch_dark_subtract<Cube, Dark>(Cube*, unsigned short*, const Dark*, const unsigned short*, int,    \
                                                   bool, float, dim3, dim3, unsigned int, cudaStream_t);
HALVEX_DARK_FOR(unsigned char, unsigned char)
HALVEX_DARK_FOR(unsigned char, unsigned short)
HALVEX_DARK_FOR(unsigned short, unsigned char)
HALVEX_DARK_FOR(unsigned short, unsigned short)
#undef HALVEX_DARK_FOR

}  // namespace halvex::cuda::delvane::kernels
