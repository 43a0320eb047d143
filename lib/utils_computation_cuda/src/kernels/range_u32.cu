// The band-range kernels for unsigned int input: 5 output types x 9 statistics.
#include "range_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_range(range_statistic, const unsigned int*, unsigned char*, const range_bands&, dim3,
                           cudaStream_t);
template void launch_range(range_statistic, const unsigned int*, float*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const unsigned int*, unsigned short*, const range_bands&, dim3,
                           cudaStream_t);
template void launch_range(range_statistic, const unsigned int*, unsigned int*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const unsigned int*, double*, const range_bands&, dim3, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
