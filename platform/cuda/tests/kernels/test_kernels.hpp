#pragma once
// Kernels of the stand-in's tests (test_kernels.cu) and host functions that launch them. The kernels are declared
// here so tests can also launch them through halvex_cuda::launch, which returns the launch status directly.
#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>

#include <halvex_cuda/kernel.hpp>

namespace halvex_cuda::testing {

/// out[i] = value for every i < n, one thread per element.
__global__ void kernel_fill(unsigned int* out, unsigned int value, unsigned int n);
/// out[i] = in[i] + 1.
__global__ void kernel_increment(const unsigned int* in, unsigned int* out, unsigned int n);
/// Records which thread of which block ran at each position of a grid, through a static shared array.
__global__ void kernel_positions(unsigned int* out) HALVEX_USES_BARRIERS;
/// Threads above the first 40 leave before the barrier; the others write what thread 0 stored.
__global__ void kernel_early_exit(unsigned int* out) HALVEX_USES_BARRIERS;
/// Reaches __syncthreads although not declared to use barriers.
__global__ void kernel_undeclared_barrier(unsigned int* out);
/// Half a warp waits for its whole warp while the other half waits for the block: neither can complete.
__global__ void kernel_split_barriers(unsigned int* out) HALVEX_USES_BARRIERS;
/// Each thread sums a large local array, far beyond the default fiber stack.
__global__ void kernel_large_frame(unsigned int* out) HALVEX_USES_BARRIERS;
/// Declares a static shared array of 32 KiB and writes one cell of it per thread.
__global__ void kernel_static_32k(unsigned int* out) HALVEX_USES_BARRIERS;

/// out[b] = what block b finds in a static shared cell before writing its own index there (one thread per block).
__global__ void kernel_read_before_write(unsigned int* out);

/// Block sums of in[0..n) by a shared-memory tree: block barriers down to 32 cells, then warp barriers only.
/// blocks partial sums of 512-thread blocks; dynamic shared memory of 512 uint64 cells.
void launch_block_sum_512(unsigned int blocks, const std::uint32_t* in, std::uint64_t* partial, unsigned int n,
                          cudaStream_t stream);
void launch_block_sum_256(unsigned int blocks, const std::uint32_t* in, std::uint64_t* partial, unsigned int n,
                          cudaStream_t stream);
/// The classic reduction: each block of 256 threads sums its 256 floats through sdata with __syncthreads only.
void launch_tree_sum(unsigned int blocks, const float* in, float* partial, unsigned int n, cudaStream_t stream);
/// out = in transposed (in: rows x columns, row-major) through a 32 x 33 shared tile.
void launch_transpose(const float* in, float* out, unsigned int rows, unsigned int columns, cudaStream_t stream);
/// out[t] = in[t] + in[t - 1] through shared memory (out[0] = in[0]), one block; with or without the barrier
/// between the write of the shared cells and the neighbour's read.
void launch_neighbour_sum(const unsigned int* in, unsigned int* out, unsigned int n, bool with_barrier,
                          cudaStream_t stream);
/// out[t] = in[t] + in[t + 1] through shared memory (the last thread adds 0), one block; with or without the barrier.
void launch_upper_neighbour_sum(const unsigned int* in, unsigned int* out, unsigned int n, bool with_barrier,
                                cudaStream_t stream);
/// out[0] = the number of threads of one block of n, counted in one shared cell that every thread increments
/// (racy), or from one shared flag per thread added up by thread 0 behind a barrier.
void launch_count_threads(unsigned int* out, unsigned int n, bool per_thread_flags, cudaStream_t stream);
/// Every thread of one block of n (at most 1024) increments one shared counter with ++ (racy), in a static shared
/// variable of a barrier-free kernel or in dynamic shared memory between barriers. The mended forms count in a cell
/// per thread: out[t] = 1 for every thread (static), out[0] = n (dynamic).
void launch_increment_counter(unsigned int* out, unsigned int n, bool dynamic_shared, bool mended, cudaStream_t stream);
/// The static form of launch_increment_counter, from a kernel source built without the race check's access records.
void launch_increment_counter_unrecorded(unsigned int* out, unsigned int n, bool mended, cudaStream_t stream);
/// Every block b of blocks writes data[b] = b + 1 and out[b] = data[b - 1] (out[0] = 0): in the same launch (a
/// block reads what another writes), or in two launches, all writes first.
void launch_read_previous_block(unsigned int* data, unsigned int* out, unsigned int blocks, bool two_launches,
                                cudaStream_t stream);
/// out[0] = in[n]: one element past n.
void launch_read_at(const unsigned int* in, unsigned int* out, unsigned int n, cudaStream_t stream);

/// out[block * threads per block + thread] = the number of threads that ran before it, counted in *counter without
/// atomics: the run order of a grid whose blocks run one after another on one host thread.
void launch_record_order(unsigned int* counter, unsigned int* out, dim3 grid, dim3 block, cudaStream_t stream);

/// Where kernel_fill_target writes, passed by value with its device pointer inside.
struct fill_target {
    unsigned int* out;
    unsigned int n;
};
HALVEX_DEVICE_POINTERS(fill_target, out);
/// target.out[i] = value for every i < target.n.
void launch_fill_target(fill_target target, unsigned int value, cudaStream_t stream);

/// The device functions the library's kernels use, per element i of n: out[6 i + 0] = powf(a, b), + 1 = float of the
/// double log(a), + 2 = sqrtf(a), + 3 = fmaf(a, b, c), + 4 = acosf(c), + 5 = a * b + c as written.
void launch_device_math(const float* a, const float* b, const float* c, float* out, unsigned int n,
                        cudaStream_t stream);

}  // namespace halvex_cuda::testing
