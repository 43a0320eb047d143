// The spectral-radiance preparation kernel: one thread per element of the processed frame. The two reference info
// buffers and the processed-info dims are taken but not read: the reference saturation is the reflectance's to flag.
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "module_kernels.hpp"
#include "reference_arithmetic.hpp"

template <class Raw, class Dark, class Info, class Reference>
__global__ void spradKernel(float* processed, Info* processed_info, const Raw* raw, const Dark* dark,
                            const Info* dark_info, const Reference* white, const Info* /*white_info*/,
                            const Reference* white_dark, const Info* /*white_dark_info*/, int tolerance, bool correct,
                            float dark_factor, float scale, dim3 processed_dims, dim3 /*info_dims*/)
{
    namespace k = halvex::cuda::delvane::kernels;
    const unsigned long long i = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i >= static_cast<unsigned long long>(processed_dims.x) * processed_dims.y * processed_dims.z) {
        return;
    }
    unsigned short flags = k::moved_saturation(dark_info[i], k::dark_flag);
    const float r = halvex_cuda::round_to_float(static_cast<int>(raw[i]) * k::scale_of<Raw>());
    float dk = halvex_cuda::round_to_float(static_cast<int>(dark[i]) * k::scale_of<Dark>());
    if (correct) {
        dk = dk * dark_factor;
    }
    const float diff = r - dk;
    const float den = halvex_cuda::round_to_float(static_cast<int>(white[i]) - static_cast<int>(white_dark[i])) *
                      halvex_cuda::round_to_float(k::scale_of<Reference>());
    const float inv = !(static_cast<double>(den) >= 0.000001) ? 0.0F : 1.0F / den;
    processed[i] = (diff < 0.0F ? 0.0F : diff) * inv * scale;
    if (diff < 0.0F && diff < -halvex_cuda::round_to_float(tolerance)) {
        flags |= k::dark_flag;
    }
    processed_info[i] = flags;
}

namespace halvex::cuda::delvane::kernels {

template <class Raw, class Dark, class Reference>
void launch_sprad(float* processed, unsigned short* processed_info, const Raw* raw, const Dark* dark,
                  const unsigned short* dark_info, const Reference* white, const unsigned short* white_info,
                  const Reference* white_dark, const unsigned short* white_dark_info, int tolerance, bool correct,
                  float dark_factor, float scale, dim3 processed_dims, dim3 info_dims, unsigned int blocks,
                  cudaStream_t stream)
{
    HALVEX_LAUNCH(dim3(blocks), module_block_threads, 0, stream, spradKernel<Raw, Dark, unsigned short, Reference>)
    (processed, processed_info, raw, dark, dark_info, white, white_info, white_dark, white_dark_info, tolerance,
     correct, dark_factor, scale, processed_dims, info_dims);
}

#define HALVEX_SPRAD_FOR(Raw, Dark, Reference)                                                                         \
    template void launch_sprad<Raw, Dark, Reference>(float*, unsigned short*, const Raw*, const Dark*,                 \
                                                     const unsigned short*, const Reference*, const unsigned short*,   \
                                                     const Reference*, const unsigned short*, int, bool, float, float, \
                                                     dim3, dim3, unsigned int, cudaStream_t);
HALVEX_SPRAD_FOR(unsigned char, unsigned char, unsigned char)
HALVEX_SPRAD_FOR(unsigned char, unsigned char, unsigned short)
HALVEX_SPRAD_FOR(unsigned char, unsigned short, unsigned char)
HALVEX_SPRAD_FOR(unsigned char, unsigned short, unsigned short)
HALVEX_SPRAD_FOR(unsigned short, unsigned char, unsigned char)
HALVEX_SPRAD_FOR(unsigned short, unsigned char, unsigned short)
HALVEX_SPRAD_FOR(unsigned short, unsigned short, unsigned char)
HALVEX_SPRAD_FOR(unsigned short, unsigned short, unsigned short)
#undef HALVEX_SPRAD_FOR

}  // namespace halvex::cuda::delvane::kernels
