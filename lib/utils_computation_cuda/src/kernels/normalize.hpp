#pragma once
// Launch of the in-place normalisations (normalize.cu): one thread per element.
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// Queues data[i] = min(x * target / *mean, max) for every element i below `count` (= dims.x * dims.y * dims.z):
/// x through float, the quotient and product in double, the result rounded to float before the clip; NaN results
/// are stored and a NaN max clips nothing. `data` and `mean` are device pointers; nothing for count 0.
template <class T>
void launch_normalize_scaled(T* data, const double* mean, float target, dim3 dims, float max, unsigned int count,
                             cudaStream_t stream);

/// Queues data[i] = (x - minimum) * factor in single precision for every element below `count`; nothing for count 0.
template <class T>
void launch_normalize_min_max(T* data, dim3 dims, float minimum, float factor, unsigned int count, cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
