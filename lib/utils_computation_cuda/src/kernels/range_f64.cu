// The band-range kernels for double input: 5 output types x 9 statistics.
#include "range_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_range(range_statistic, const double*, unsigned char*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const double*, float*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const double*, unsigned short*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const double*, unsigned int*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const double*, double*, const range_bands&, dim3, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
