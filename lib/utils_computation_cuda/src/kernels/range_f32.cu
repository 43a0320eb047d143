// The band-range kernels for float input: 5 output types x 9 statistics.
#include "range_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_range(range_statistic, const float*, unsigned char*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const float*, float*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const float*, unsigned short*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const float*, unsigned int*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const float*, double*, const range_bands&, dim3, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
