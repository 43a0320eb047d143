#pragma once
// The voxel position of a cube thread from its linear index. Every thread needs i / Z and (i / Z) / X; a divisor
// turns both into multiplications by a reciprocal that depends on the launch only, so all threads compute the same
// values (and a compiler running a block as a loop over its threads computes them once).
#include <cuda_runtime.h>

namespace halvex::cuda::delvane::kernels {

/// A divisor d >= 1 of numbers below 2^32. For d >= 2, q = floor(m * n / 2^64) with m = ceil(2^64 / d) is the exact
/// quotient of every n below 2^32 (Lemire, Kaser and Kurz, "Faster remainder by direct computation"); d = 1 has
/// m = 0 and adds n itself through `unit`, so no thread branches on it.
struct divisor32 {
    unsigned long long m;
    unsigned long long unit;  ///< all ones for d = 1, else 0
};

__host__ __device__ inline divisor32 make_divisor32(unsigned int d)
{
    return {~0ULL / d + 1, d == 1 ? ~0ULL : 0};  // d = 1 wraps m to 0
}

/// n / d for n below 2^32: the high 64 bits of m * n, from two 64-bit products that cannot overflow.
__host__ __device__ inline unsigned long long quotient(unsigned long long n, divisor32 d)
{
    return (((d.m >> 32) * n + (((d.m & 0xffffffffULL) * n) >> 32)) >> 32) + (n & d.unit);
}

/// Channel, column and row of linear index i in a cube of dims (X, Y, Z), channels fastest; row >= Y for an index
/// past the cube.
struct voxel_position {
    unsigned long long c;
    unsigned long long x;
    unsigned long long y;
};

__host__ __device__ inline voxel_position voxel_at(unsigned long long i, dim3 dims)
{
    // Made before the branch, as work every thread does: a loop over threads computes them once.
    const divisor32 by_channels = make_divisor32(dims.z);
    const divisor32 by_columns = make_divisor32(dims.x);
    if (i > 0xffffffffULL) {
        const unsigned long long pixel = i / dims.z;
        return {i % dims.z, pixel % dims.x, pixel / dims.x};
    }
    const unsigned long long pixel = quotient(i, by_channels);
    const unsigned long long y = quotient(pixel, by_columns);
    return {i - pixel * dims.z, pixel - y * dims.x, y};
}

}  // namespace halvex::cuda::delvane::kernels
