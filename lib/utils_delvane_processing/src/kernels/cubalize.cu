// The cubalize kernels. The voxel arithmetic is the host processor's, operation for operation (each product and
// sum rounded on its own, the edge pixel standing in past the last column or row, saturating integer cubes), so
// both routes give the same bits.
#include <cuda_runtime.h>

#include <halvex_cuda/element_conversion.hpp>
#include <halvex_cuda/kernel.hpp>

#include "cubalize.hpp"
#include "voxel_index.hpp"

namespace {
using halvex::cuda::delvane::kernels::lut_record;

template <class Raw>
struct raw_scale;
template <>
struct raw_scale<unsigned char> {
    static constexpr unsigned char saturation = 253;  // 254 and 255 are over-illuminated
    static constexpr float scale = 16.0F;             // onto the 12-bit scale of the cubes
    static constexpr bool integral = true;
};
template <>
struct raw_scale<unsigned short> {
    static constexpr unsigned short saturation = 4090;
    static constexpr float scale = 1.0F;
    static constexpr bool integral = true;
};
template <>
struct raw_scale<float> {
    static constexpr float saturation = 4090.0F;
    static constexpr float scale = 1.0F;
    static constexpr bool integral = false;
};

/// The bilinear value at (xs, ys) and the flags of its four pixels (bit 0: one is saturated; the raw info words
/// ORed). A position off the frame is read at the nearest pixel and a neighbour past the last column or row is
/// the edge pixel, with its weight unchanged, so no read leaves the frame.
template <class Raw>
__device__ inline float sample(const Raw* raw, const unsigned short* raw_info, dim3 raw_dims, float xs, float ys,
                               unsigned short& flags)
{
    const float last_x = halvex_cuda::round_to_float(raw_dims.x - 1u);
    const float last_y = halvex_cuda::round_to_float(raw_dims.y - 1u);
    float cx = xs > 0.0F ? xs : 0.0F;  // NaN goes to 0 too
    float cy = ys > 0.0F ? ys : 0.0F;
    cx = cx < last_x ? cx : last_x;
    cy = cy < last_y ? cy : last_y;
    const unsigned long long ix = halvex_cuda::truncate_to_u32(cx);
    const unsigned long long iy = halvex_cuda::truncate_to_u32(cy);
    const float a = halvex_cuda::round_to_float(static_cast<unsigned int>(ix + 1)) - xs;
    const float b = halvex_cuda::round_to_float(static_cast<unsigned int>(iy + 1)) - ys;
    const unsigned long long row = static_cast<unsigned long long>(raw_dims.x) * raw_dims.z;
    const unsigned long long tl = iy * row + ix * raw_dims.z;
    const unsigned long long right = ix + 1 < raw_dims.x ? raw_dims.z : 0;
    const unsigned long long down = iy + 1 < raw_dims.y ? row : 0;
    const unsigned long long tr = tl + right;
    const unsigned long long bl = tl + down;
    const unsigned long long br = bl + right;
    const Raw ptl = raw[tl];
    const Raw ptr = raw[tr];
    const Raw pbl = raw[bl];
    const Raw pbr = raw[br];
    float s = 0.0F;
    s += halvex_cuda::round_to_float(ptl) * a * b;
    s += halvex_cuda::round_to_float(pbl) * a * (1.0F - b);
    s += halvex_cuda::round_to_float(ptr) * (1.0F - a) * b;
    s += halvex_cuda::round_to_float(pbr) * (1.0F - a) * (1.0F - b);
    constexpr Raw limit = raw_scale<Raw>::saturation;
    if constexpr (raw_scale<Raw>::integral) {
        const Raw top_row = ptl > ptr ? ptl : ptr;
        const Raw bottom_row = pbl > pbr ? pbl : pbr;
        flags = (top_row > bottom_row ? top_row : bottom_row) > limit;
    } else {
        flags = (ptl > limit) | (ptr > limit) | (pbl > limit) | (pbr > limit);  // NaN saturates nothing
    }
    if (raw_info != nullptr) {
        flags |= raw_info[tl] | raw_info[tr] | raw_info[bl] | raw_info[br];
    }
    return s;
}

/// The cube element of voxel value v: float as it is; integers v + 0.5 truncated in double, saturating (an 8-bit
/// cube holds the 12-bit value shifted right by 4).
template <class Cube>
__device__ inline Cube to_cube(float v);
template <>
__device__ inline float to_cube<float>(float v)
{
    return v;
}
template <>
__device__ inline unsigned short to_cube<unsigned short>(float v)
{
    const unsigned int t = halvex_cuda::truncate_to_u32(static_cast<double>(v) + 0.5);  // NaN, negatives: 0
    return t >= 65535u ? static_cast<unsigned short>(65535) : static_cast<unsigned short>(t);
}
template <>
__device__ inline unsigned char to_cube<unsigned char>(float v)
{
    const unsigned int t = halvex_cuda::truncate_to_u32(static_cast<double>(v) + 0.5);
    return t >= 4080u ? static_cast<unsigned char>(255) : static_cast<unsigned char>(t >> 4);
}
}  // namespace

template <class Cube, class Info, class Raw, class Lut>
__global__ void cubalizeKernel(Cube* cube, Info* voxel_info, const Raw* raw, const Lut* lut, const Info* raw_info,
                               const float* factors, dim3 cube_dims, dim3 voxel_dims, dim3 raw_dims, dim3 lut_dims,
                               int channel)
{
    const unsigned long long i = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const auto [c, x, y] = halvex::cuda::delvane::kernels::voxel_at(i, cube_dims);
    if (y >= cube_dims.y) {
        return;
    }
    const unsigned long long k = channel < 0 ? c : static_cast<unsigned long long>(channel);
    const Lut e = lut[(y * lut_dims.x + x) * lut_dims.z + k];
    Info f0 = 0;
    Info f1 = 0;
    const float s0 = sample<Raw>(raw, raw_info, raw_dims, e.x0, e.y0, f0);
    const float s1 = sample<Raw>(raw, raw_info, raw_dims, e.x1, e.y1, f1);
    float v = e.w0 * s0;
    v = v + e.w1 * s1;
    v = v * raw_scale<Raw>::scale;
    v = v * (factors != nullptr ? factors[k] : 1.0F);
    // A sample without weight feeds nothing, so its pixels say nothing about this voxel.
    voxel_info[(y * voxel_dims.x + x) * voxel_dims.z + c] =
        static_cast<Info>((e.w0 != 0.0F ? f0 : 0) | (e.w1 != 0.0F ? f1 : 0));
    cube[i] = to_cube<Cube>(v);
}

__global__ void reduceInfoLayerKernel(const unsigned short* voxel_info, unsigned short* info, dim3 voxel_dims,
                                      dim3 info_dims)
{
    const unsigned long long p = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const unsigned long long x = p % voxel_dims.x;
    const unsigned long long y = p / voxel_dims.x;
    if (x >= voxel_dims.x || y >= voxel_dims.y) {
        return;
    }
    unsigned short acc = 0;
    const unsigned short* voxels = voxel_info + (y * voxel_dims.x + x) * voxel_dims.z;
    for (unsigned int c = 0; c < voxel_dims.z; ++c) {
        acc |= voxels[c];
    }
    info[(y * info_dims.x + x) * info_dims.z] |= acc;
}

namespace halvex::cuda::delvane::kernels {

template <class Cube, class Raw>
void launch_cubalize(Cube* cube, unsigned short* voxel_info, const Raw* raw, const lut_record* lut,
                     const unsigned short* raw_info, const float* factors, dim3 cube_dims, dim3 raw_dims,
                     dim3 lut_dims, int channel, unsigned int blocks, cudaStream_t stream)
{
    HALVEX_LAUNCH(dim3(blocks), block_threads, 0, stream, cubalizeKernel<Cube, unsigned short, Raw, lut_record>)
    (cube, voxel_info, raw, lut, raw_info, factors, cube_dims, cube_dims, raw_dims, lut_dims, channel);
}

void launch_reduce_info(const unsigned short* voxel_info, unsigned short* info, dim3 voxel_dims, dim3 info_dims,
                        unsigned int pixels, cudaStream_t stream)
{
    const unsigned int blocks = (pixels + (block_threads - 1)) / block_threads;
    HALVEX_LAUNCH(dim3(blocks), block_threads, 0, stream, reduceInfoLayerKernel)(voxel_info, info, voxel_dims, info_dims);
}

#define HALVEX_CUBALIZE_FOR(Cube, Raw)                                                                                 \
    template void launch_cubalize<Cube, Raw>(Cube*, unsigned short*, const Raw*, const lut_record*,                    \
                                             const unsigned short*, const float*, dim3, dim3, dim3, int, unsigned int, \
                                             cudaStream_t);
HALVEX_CUBALIZE_FOR(unsigned char, unsigned char)
HALVEX_CUBALIZE_FOR(unsigned short, unsigned char)
HALVEX_CUBALIZE_FOR(float, unsigned char)
HALVEX_CUBALIZE_FOR(unsigned char, unsigned short)
HALVEX_CUBALIZE_FOR(unsigned short, unsigned short)
HALVEX_CUBALIZE_FOR(float, unsigned short)
HALVEX_CUBALIZE_FOR(unsigned char, float)
HALVEX_CUBALIZE_FOR(unsigned short, float)
HALVEX_CUBALIZE_FOR(float, float)
#undef HALVEX_CUBALIZE_FOR

}  // namespace halvex::cuda::delvane::kernels
