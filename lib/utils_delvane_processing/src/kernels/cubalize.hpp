#pragma once
// Launches of the cubalize kernels (cubalize.cu): one thread per cube voxel applies the look-up table, then one
// thread per cube pixel folds the voxels' flags into the info layer.
#include <cuda_runtime.h>

namespace halvex::cuda::delvane::kernels {

/// One table record as the kernels read it: the raw-frame position (column, row) and weight of both samples. The
/// host side checks that it matches the table's own record.
struct lut_record {
    float x0;
    float y0;
    float w0;
    float x1;
    float y1;
    float w1;
};

inline constexpr unsigned int block_threads = 256;

/// Queues cubalizeKernel<Cube, Raw> on stream over `blocks` blocks of block_threads threads. All buffers are in
/// row-column-channel order; raw_info and factors are both null or both given, raw_info of the raw frame's dims.
/// channel >= 0 selects that table channel for the one-channel cube. voxel_info has the cube's dims.
template <class Cube, class Raw>
void launch_cubalize(Cube* cube, unsigned short* voxel_info, const Raw* raw, const lut_record* lut,
                     const unsigned short* raw_info, const float* factors, dim3 cube_dims, dim3 raw_dims, dim3 lut_dims,
                     int channel, unsigned int blocks, cudaStream_t stream);

/// Queues reduceInfoLayerKernel on stream: info[(y * info.x + x) * info.z] |= OR of voxel_info over the channels
/// of pixel (x, y), for the voxel_dims.x * voxel_dims.y = pixels pixels (not zero).
void launch_reduce_info(const unsigned short* voxel_info, unsigned short* info, dim3 voxel_dims, dim3 info_dims,
                        unsigned int pixels, cudaStream_t stream);

}  // namespace halvex::cuda::delvane::kernels
