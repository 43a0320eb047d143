// The in-place normalisation kernels: scaling by a mean held in device memory, and min-max rescaling.
#include <cuda_runtime.h>

#include <type_traits>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "launch_grid.hpp"
#include "normalize.hpp"

namespace halvex::cuda::computation::kernels {

template <class T>
__device__ __forceinline__ float element_as_float(T v)
{
    if constexpr (std::is_same_v<T, short>) {
        return static_cast<float>(v);  // exact
    } else {
        return halvex_cuda::round_to_float(v);
    }
}

/// v stored as T: float unchanged; unsigned elements the low bits of v truncated into 0 ... 4294967295; signed
/// 16-bit elements the low 16 bits of v truncated into the signed 32-bit range. NaN gives 0.
template <class T>
__device__ __forceinline__ T element_from_float(float v)
{
    if constexpr (std::is_same_v<T, short>) {
        return static_cast<short>(__float2int_rz(v));
    } else {
        return halvex_cuda::convert_element<T>(v);
    }
}

}  // namespace halvex::cuda::computation::kernels

/// Each thread scales its own element, whatever the channel count.
template <class T>
__global__ void normalizeScaleKernel_inplace(T* data, const double* mean, float target, dim3 dims, float max)
{
    using namespace halvex::cuda::computation::kernels;
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= dims.x * dims.y * dims.z) {
        return;
    }
    const double x = static_cast<double>(element_as_float(data[i]));
    const double q = static_cast<double>(target) / *mean;
    const float r = halvex_cuda::round_to_float(q * x);
    // A NaN result is stored, and a NaN max clips nothing.
    data[i] = element_from_float<T>(r > max ? max : r);
}

template <class T>
__global__ void normalizeMinMaxKernel(T* data, dim3 dims, float minimum, float factor)
{
    using namespace halvex::cuda::computation::kernels;
    const unsigned long long i = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i >= static_cast<unsigned long long>(dims.x) * dims.y * dims.z) {
        return;
    }
    data[i] = element_from_float<T>((element_as_float(data[i]) - minimum) * factor);
}

namespace halvex::cuda::computation::kernels {

template <class T>
void launch_normalize_scaled(T* data, const double* mean, float target, dim3 dims, float max, unsigned int count,
                             cudaStream_t stream)
{
    if (count == 0) {
        return;  // a grid of no blocks is refused and would leave an error for a later status check
    }
    HALVEX_LAUNCH(dim3(blocks_for(count)), block_threads, 0, stream, normalizeScaleKernel_inplace<T>)
    (data, mean, target, dims, max);
}

template <class T>
void launch_normalize_min_max(T* data, dim3 dims, float minimum, float factor, unsigned int count, cudaStream_t stream)
{
    if (count == 0) {
        return;
    }
    HALVEX_LAUNCH(dim3(blocks_for(count)), block_threads, 0, stream, normalizeMinMaxKernel<T>)
    (data, dims, minimum, factor);
}

template void launch_normalize_scaled(unsigned char*, const double*, float, dim3, float, unsigned int, cudaStream_t);
template void launch_normalize_scaled(unsigned short*, const double*, float, dim3, float, unsigned int, cudaStream_t);
template void launch_normalize_scaled(float*, const double*, float, dim3, float, unsigned int, cudaStream_t);
template void launch_normalize_scaled(short*, const double*, float, dim3, float, unsigned int, cudaStream_t);
template void launch_normalize_min_max(unsigned char*, dim3, float, float, unsigned int, cudaStream_t);
template void launch_normalize_min_max(unsigned short*, dim3, float, float, unsigned int, cudaStream_t);
template void launch_normalize_min_max(float*, dim3, float, float, unsigned int, cudaStream_t);

}  // namespace halvex::cuda::computation::kernels
