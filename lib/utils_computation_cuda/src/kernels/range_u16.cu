// The band-range kernels for unsigned short input: 5 output types x 9 statistics.
#include "range_kernels.hpp"

namespace halvex::cuda::computation::kernels {

template void launch_range(range_statistic, const unsigned short*, unsigned char*, const range_bands&, dim3,
                           cudaStream_t);
template void launch_range(range_statistic, const unsigned short*, float*, const range_bands&, dim3, cudaStream_t);
template void launch_range(range_statistic, const unsigned short*, unsigned short*, const range_bands&, dim3,
                           cudaStream_t);
template void launch_range(range_statistic, const unsigned short*, unsigned int*, const range_bands&, dim3,
                           cudaStream_t);
template void launch_range(range_statistic, const unsigned short*, double*, const range_bands&, dim3, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
