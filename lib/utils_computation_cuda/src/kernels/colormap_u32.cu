// The colour-map kernels for unsigned int input values: 5 output types x 7 maps.
#include "colormap_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_colormap(colormap_kind, const unsigned int*, unsigned char*, dim3, float, unsigned int, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned int*, float*, dim3, float, unsigned int, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned int*, unsigned short*, dim3, float, unsigned int, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned int*, unsigned int*, dim3, float, unsigned int, float,
                              unsigned int, cudaStream_t);
template void launch_colormap(colormap_kind, const unsigned int*, double*, dim3, float, unsigned int, float,
                              unsigned int, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
