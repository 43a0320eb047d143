// The colour-map kernels for float input values: 5 output types x 7 maps.
#include "colormap_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_colormap(colormap_kind, const float*, unsigned char*, dim3, float, float, float, unsigned int,
                              cudaStream_t);
template void launch_colormap(colormap_kind, const float*, float*, dim3, float, float, float, unsigned int,
                              cudaStream_t);
template void launch_colormap(colormap_kind, const float*, unsigned short*, dim3, float, float, float, unsigned int,
                              cudaStream_t);
template void launch_colormap(colormap_kind, const float*, unsigned int*, dim3, float, float, float, unsigned int,
                              cudaStream_t);
template void launch_colormap(colormap_kind, const float*, double*, dim3, float, float, float, unsigned int,
                              cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
