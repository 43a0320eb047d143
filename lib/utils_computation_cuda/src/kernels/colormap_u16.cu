// The colour-map kernels for unsigned short input values: 5 output types x 7 maps.
#include "colormap_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_colormap(colormap_kind, const unsigned short*, unsigned char*, dim3, float, unsigned short, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned short*, float*, dim3, float, unsigned short, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned short*, unsigned short*, dim3, float, unsigned short, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned short*, unsigned int*, dim3, float, unsigned short, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned short*, double*, dim3, float, unsigned short, float,
                              unsigned int, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
