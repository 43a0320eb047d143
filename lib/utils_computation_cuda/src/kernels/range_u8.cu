// The band-range kernels for unsigned char input: 5 output types x 9 statistics.
#include "range_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_range(range_statistic, const unsigned char*, unsigned char*, const range_bands&, dim3,
                           cudaStream_t);
template void launch_range(range_statistic, const unsigned char*, float*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const unsigned char*, unsigned short*, const range_bands&, dim3,
                           cudaStream_t);
template void launch_range(range_statistic, const unsigned char*, unsigned int*, const range_bands&, dim3,
                           cudaStream_t);
template void launch_range(range_statistic, const unsigned char*, double*, const range_bands&, dim3, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
