#pragma once
// The launch geometry of the view kernels: one-dimensional grids of 256-thread blocks, one thread per element.
#include <cuda_runtime.h>

namespace halvex::cuda::userplugin::kernels {

inline constexpr unsigned int block_threads = 256;

/// Blocks of block_threads covering count threads; 0 for an empty grid, which must not be launched.
inline unsigned int blocks_for(unsigned int count)
{
    return (count + (block_threads - 1)) / block_threads;
}

}  // namespace halvex::cuda::userplugin::kernels
