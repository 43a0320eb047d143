#pragma once
// Byte kernels of the GPU memory tests (byte_kernels.cu): one thread per byte, 128 threads per block.
#include <cuda_runtime.h>

#include <cstddef>
#include <cstdint>

namespace halvex::cuda::data::testing {

/// data[i] = value for i < count.
void launch_fill(std::uint8_t* data, std::size_t count, std::uint8_t value, cudaStream_t stream);
/// data[i] += 1 (modulo 256) for i < count.
void launch_add_one(std::uint8_t* data, std::size_t count, cudaStream_t stream);
/// target[i] = source[i] for i < count.
void launch_copy(const std::uint8_t* source, std::uint8_t* target, std::size_t count, cudaStream_t stream);

}  // namespace halvex::cuda::data::testing
