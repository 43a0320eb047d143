// The colour-map kernels for double input values: 5 output types x 7 maps.
#include "colormap_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_colormap(colormap_kind, const double*, unsigned char*, dim3, float, double, float, unsigned int,
                              cudaStream_t);
template void launch_colormap(colormap_kind, const double*, float*, dim3, float, double, float, unsigned int,
                              cudaStream_t);
template void launch_colormap(colormap_kind, const double*, unsigned short*, dim3, float, double, float, unsigned int,
                              cudaStream_t);
template void launch_colormap(colormap_kind, const double*, unsigned int*, dim3, float, double, float, unsigned int,
                              cudaStream_t);
template void launch_colormap(colormap_kind, const double*, double*, dim3, float, double, float, unsigned int,
                              cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
