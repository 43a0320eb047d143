#pragma once
// The launch geometry every kernel of this library uses: one-dimensional grids of 256-thread blocks, one thread per
// element (or per pixel), with 32-bit counts. Element counts reaching the kernels are below 2^32 - 255, which the
// host side checks before taking any device pointer, so the block count below never wraps.
#include <cuda_runtime.h>

namespace halvex::cuda::computation::kernels {

inline constexpr unsigned int block_threads = 256;

/// Blocks of block_threads covering count threads; 0 for an empty grid, which must not be launched.
inline unsigned int blocks_for(unsigned int count)
{
    return (count + (block_threads - 1)) / block_threads;
}

}  // namespace halvex::cuda::computation::kernels
