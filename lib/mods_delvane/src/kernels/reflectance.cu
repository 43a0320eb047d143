// The reflectance kernel: one thread per info word, over the channels of its pixel.
#include <cuda_runtime.h>

#include <halvex_cuda/kernel.hpp>

#include "module_kernels.hpp"
#include "reference_arithmetic.hpp"

template <class Cube, class Dark, class White, class WhiteDark, class Info>
__global__ void reflectanceKernel(Cube* cube, Info* info, const Dark* dark, const Info* dark_info, const White* white,
                                  const Info* white_info, const WhiteDark* white_dark, const Info* white_dark_info,
                                  int tolerance, bool correct, float dark_factor, float white_factor,
                                  float white_dark_factor, dim3 cube_dims, dim3 info_dims)
{
    namespace k = halvex::cuda::delvane::kernels;
    const unsigned long long q = (static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x) / info_dims.z;
    const unsigned long long x = q % info_dims.x;
    const unsigned long long y = q / info_dims.x;
    if (x >= cube_dims.x || y >= cube_dims.y) {
        return;
    }
    const unsigned long long pixel = y * cube_dims.x + x;
    unsigned short flags = static_cast<unsigned short>(
        info[pixel] | k::moved_saturation(dark_info[pixel], k::dark_flag) |
        k::moved_saturation(white_dark_info[pixel], k::white_dark_flag) |
        k::moved_saturation(white_info[pixel], k::white_flag));
    for (unsigned long long c = 0; c < cube_dims.z; ++c) {
        const unsigned long long i = pixel * cube_dims.z + c;
        const int dk = k::reference_counts(static_cast<int>(dark[i]) * k::scale_of<Dark>(), dark_factor, correct);
        const int wd = k::reference_counts(static_cast<int>(white_dark[i]) * k::scale_of<WhiteDark>(),
                                           white_dark_factor, correct);
        const int w = static_cast<int>(white[i]) * k::scale_of<White>();
        cube[i] = k::reflectance(cube[i], dk, w, wd, white_factor, correct, tolerance, flags);
    }
    info[pixel] = flags;
}

namespace halvex::cuda::delvane::kernels {

template <class Dark, class White, class WhiteDark>
void launch_reflectance(unsigned short* cube, unsigned short* info, const Dark* dark, const unsigned short* dark_info,
                        const White* white, const unsigned short* white_info, const WhiteDark* white_dark,
                        const unsigned short* white_dark_info, int tolerance, bool correct, float dark_factor,
                        float white_factor, float white_dark_factor, dim3 cube_dims, dim3 info_dims,
                        unsigned int blocks, cudaStream_t stream)
{
    HALVEX_LAUNCH(dim3(blocks), module_block_threads, 0, stream,
                  reflectanceKernel<unsigned short, Dark, White, WhiteDark, unsigned short>)
    (cube, info, dark, dark_info, white, white_info, white_dark, white_dark_info, tolerance, correct, dark_factor,
     white_factor, white_dark_factor, cube_dims, info_dims);
}

#define HALVEX_REFLECTANCE_FOR(Dark, White, WhiteDark)                                                                 \
    template void launch_reflectance<Dark, White, WhiteDark>(                                                          \
        unsigned short*, unsigned short*, const Dark*, const unsigned short*, const White*, const unsigned short*,     \
        const WhiteDark*, const unsigned short*, int, bool, float, float, float, dim3, dim3, unsigned int,             \
        cudaStream_t);
HALVEX_REFLECTANCE_FOR(unsigned short, unsigned short, unsigned short)
HALVEX_REFLECTANCE_FOR(unsigned short, unsigned char, unsigned char)
HALVEX_REFLECTANCE_FOR(unsigned short, unsigned char, unsigned short)
HALVEX_REFLECTANCE_FOR(unsigned short, unsigned short, unsigned char)
HALVEX_REFLECTANCE_FOR(unsigned char, unsigned short, unsigned short)
HALVEX_REFLECTANCE_FOR(unsigned char, unsigned char, unsigned char)
HALVEX_REFLECTANCE_FOR(unsigned char, unsigned char, unsigned short)
HALVEX_REFLECTANCE_FOR(unsigned char, unsigned short, unsigned char)
#undef HALVEX_REFLECTANCE_FOR

}  // namespace halvex::cuda::delvane::kernels
