#pragma once
// Launch of the whole-buffer sum, mean and median (accumulate.cu). Pointers are device pointers; the statuses of the
// launches and of the sort stay in the runtime's last-error slot.
#include <cstddef>

#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

/// Blocks of the first pass of a sum; a buffer of partial sums holds one double per block (a mean one more).
inline constexpr unsigned int reduce_blocks = 256;

/// Queues out[0] = the sum of in[0 .. n), through `partials` (reduce_blocks doubles), on stream.
template <class T, class U>
void launch_accumulate_sum(const T* in, double* partials, U* out, unsigned int n, cudaStream_t stream);

/// Queues out[0] = (the sum of in[0 .. n)) * factor, through `partials` (reduce_blocks + 1 doubles), on stream.
template <class T, class U>
void launch_accumulate_mean(const T* in, double* partials, U* out, unsigned int n, double factor, cudaStream_t stream);

/// Scratch bytes the sort of n keys from in into sorted needs; queues nothing.
template <class T>
std::size_t median_scratch_bytes(const T* in, T* sorted, unsigned int n, cudaStream_t stream);

/// Queues the sort of in[0 .. n) into sorted through scratch, then out[0] = the middle of sorted, on stream. For n 0
/// only the selection is queued, which reads nothing and stores NaN converted into U; sorted and scratch may then be
/// null. n is below 2^31.
template <class T, class U>
void launch_median(const T* in, T* sorted, void* scratch, std::size_t scratch_bytes, U* out, unsigned int n,
                   cudaStream_t stream);

}  // namespace halvex::cuda::computation::kernels
