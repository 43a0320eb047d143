// The colour-map kernels for unsigned char input values: 5 output types x 7 maps.
#include "colormap_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_colormap(colormap_kind, const unsigned char*, unsigned char*, dim3, float, unsigned char, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned char*, float*, dim3, float, unsigned char, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned char*, unsigned short*, dim3, float, unsigned char, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned char*, unsigned int*, dim3, float, unsigned char, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned char*, double*, dim3, float, unsigned char, float,
                              unsigned int, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
