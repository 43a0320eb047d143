// The whole-buffer sum, mean and median: the first and second passes of the block sum, the scaling of the mean and
// the selection of the median after the device sort.
#include <cmath>
#include <cstddef>

#include <cuda_runtime.h>

#include <halvex_cuda/device_sort.hpp>
#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "accumulate.hpp"
#include "element_types.hpp"
#include "reduce_sum.hpp"

/// out[0] = in[0] * factor in double, converted into U. One thread.
template <class T, class U>
__global__ void kernel_scalar_mul(const T* in, U* out, double factor)
{
    out[0] = halvex_cuda::convert_element<U>(in[0] * factor);
}

namespace halvex::cuda::computation {

/// out[0] = the middle of the n sorted keys: for odd n the middle key converted into U; for even n the mean of the
/// two middle keys, each rounded to single precision, formed as upper * 0.5 + lower * 0.5 with one rounding of the
/// sum; for n 0 a NaN, reading nothing. One thread.
template <class T, class U>
__global__ void kernel_select_middle_index(const T* sorted, U* out, unsigned int n)
{
    if (n == 0) {
        out[0] = halvex_cuda::convert_element<U>(NAN);
    } else if (n % 2 == 1) {
        out[0] = halvex_cuda::convert_element<U>(sorted[(n - 1) / 2]);
    } else {
        const float lower = halvex_cuda::round_to_float(sorted[n / 2 - 1]);
        const float upper = halvex_cuda::round_to_float(sorted[n / 2]);
        out[0] = halvex_cuda::convert_element<U>(fmaf(upper, 0.5f, lower * 0.5f));
    }
}

namespace kernels {
namespace {
constexpr unsigned int first_pass_threads = 512;
constexpr unsigned int second_pass_threads = 32;

/// Both passes of the block sum: in[0 .. n) into one partial per block, then the partials into total[0].
template <class T, class U>
void launch_two_passes(const T* in, double* partials, U* total, unsigned int n, cudaStream_t stream)
{
    HALVEX_LAUNCH(reduce_blocks, first_pass_threads, first_pass_threads * sizeof(double), stream,
                  kernel_reduce_sum<first_pass_threads, T, double>)
    (in, partials, n);
    HALVEX_LAUNCH(1, second_pass_threads, second_pass_threads * sizeof(double), stream,
                  kernel_reduce_sum<second_pass_threads, double, U>)
    (partials, total, reduce_blocks);
}
}  // namespace

template <class T, class U>
void launch_accumulate_sum(const T* in, double* partials, U* out, unsigned int n, cudaStream_t stream)
{
    launch_two_passes(in, partials, out, n, stream);
}

template <class T, class U>
void launch_accumulate_mean(const T* in, double* partials, U* out, unsigned int n, double factor, cudaStream_t stream)
{
    double* total = partials + reduce_blocks;
    launch_two_passes(in, partials, total, n, stream);
    HALVEX_LAUNCH(1, 1, 0, stream, kernel_scalar_mul<double, U>)(total, out, factor);
}

template <class T>
std::size_t median_scratch_bytes(const T* in, T* sorted, unsigned int n, cudaStream_t stream)
{
    std::size_t bytes = 0;
    halvex_cuda::sort_keys<T>(nullptr, bytes, in, sorted, static_cast<int>(n), 0, 8 * static_cast<int>(sizeof(T)),
                              stream);
    return bytes;
}

template <class T, class U>
void launch_median(const T* in, T* sorted, void* scratch, std::size_t scratch_bytes, U* out, unsigned int n,
                   cudaStream_t stream)
{
    if (n > 0) {
        halvex_cuda::sort_keys<T>(scratch, scratch_bytes, in, sorted, static_cast<int>(n), 0,
                                  8 * static_cast<int>(sizeof(T)), stream);
    }
    HALVEX_LAUNCH(1, 1, 0, stream, kernel_select_middle_index<T, U>)(sorted, out, n);
}

#define HALVEX_ACCUMULATE_LAUNCH(T, U)                                                                                 \
    template void launch_accumulate_sum<T, U>(const T*, double*, U*, unsigned int, cudaStream_t);                      \
    template void launch_accumulate_mean<T, U>(const T*, double*, U*, unsigned int, double, cudaStream_t);             \
    template void launch_median<T, U>(const T*, T*, void*, std::size_t, U*, unsigned int, cudaStream_t);
#define HALVEX_MEDIAN_SCRATCH(T) template std::size_t median_scratch_bytes<T>(const T*, T*, unsigned int, cudaStream_t);
HALVEX_FOR_EACH_ELEMENT_PAIR(HALVEX_ACCUMULATE_LAUNCH)
HALVEX_FOR_EACH_ELEMENT_TYPE(HALVEX_MEDIAN_SCRATCH)
#undef HALVEX_ACCUMULATE_LAUNCH
#undef HALVEX_MEDIAN_SCRATCH

}  // namespace kernels
}  // namespace halvex::cuda::computation
