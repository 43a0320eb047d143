#pragma once
// Launches of the Delvane module's kernels (dark_subtract.cu, reflectance.cu, sprad.cu): one thread per cube pixel
// looping over its channels, or one per frame element. Buffers are device pointers in row-column-channel order;
// references and their info words have the dims of the cube (or frame) they are read with.
#include <cuda_runtime.h>

namespace halvex::cuda::delvane::kernels {

inline constexpr unsigned int module_block_threads = 256;

/// Queues darkSubtractKernel<Cube, Dark, unsigned short> over `blocks` blocks on stream.
template <class Cube, class Dark>
void launch_dark_subtract(Cube* cube, unsigned short* info, const Dark* dark, const unsigned short* dark_info,
                          int tolerance, bool correct, float factor, dim3 cube_dims, dim3 info_dims,
                          unsigned int blocks, cudaStream_t stream);

/// Queues reflectanceKernel<unsigned short, Dark, White, WhiteDark, unsigned short> over `blocks` blocks on stream.
template <class Dark, class White, class WhiteDark>
void launch_reflectance(unsigned short* cube, unsigned short* info, const Dark* dark, const unsigned short* dark_info,
                        const White* white, const unsigned short* white_info, const WhiteDark* white_dark,
                        const unsigned short* white_dark_info, int tolerance, bool correct, float dark_factor,
                        float white_factor, float white_dark_factor, dim3 cube_dims, dim3 info_dims,
                        unsigned int blocks, cudaStream_t stream);

/// Queues spradKernel<Raw, Dark, unsigned short, Reference> over `blocks` blocks on stream.
template <class Raw, class Dark, class Reference>
void launch_sprad(float* processed, unsigned short* processed_info, const Raw* raw, const Dark* dark,
                  const unsigned short* dark_info, const Reference* white, const unsigned short* white_info,
                  const Reference* white_dark, const unsigned short* white_dark_info, int tolerance, bool correct,
                  float dark_factor, float scale, dim3 processed_dims, dim3 info_dims, unsigned int blocks,
                  cudaStream_t stream);

}  // namespace halvex::cuda::delvane::kernels
