#include "byte_kernels.hpp"

#include <halvex_cuda/kernel.hpp>

namespace halvex::cuda::data::testing {
namespace {

constexpr unsigned int threads_per_block = 128;

dim3 grid_for(std::size_t count)
{
    return dim3(static_cast<unsigned int>((count + threads_per_block - 1) / threads_per_block));
}

}  // namespace

__global__ void fill_kernel(std::uint8_t* data, std::size_t count, std::uint8_t value)
{
    const std::size_t i = blockIdx.x * static_cast<std::size_t>(blockDim.x) + threadIdx.x;
    if (i < count) {
        data[i] = value;
    }
}

__global__ void add_one_kernel(std::uint8_t* data, std::size_t count)
{
    const std::size_t i = blockIdx.x * static_cast<std::size_t>(blockDim.x) + threadIdx.x;
    if (i < count) {
        data[i] = static_cast<std::uint8_t>(data[i] + 1);
    }
}

__global__ void copy_kernel(const std::uint8_t* source, std::uint8_t* target, std::size_t count)
{
    const std::size_t i = blockIdx.x * static_cast<std::size_t>(blockDim.x) + threadIdx.x;
    if (i < count) {
        target[i] = source[i];
    }
}

void launch_fill(std::uint8_t* data, std::size_t count, std::uint8_t value, cudaStream_t stream)
{
    HALVEX_LAUNCH(grid_for(count), threads_per_block, 0, stream, fill_kernel)(data, count, value);
}

void launch_add_one(std::uint8_t* data, std::size_t count, cudaStream_t stream)
{
    HALVEX_LAUNCH(grid_for(count), threads_per_block, 0, stream, add_one_kernel)(data, count);
}

void launch_copy(const std::uint8_t* source, std::uint8_t* target, std::size_t count, cudaStream_t stream)
{
    HALVEX_LAUNCH(grid_for(count), threads_per_block, 0, stream, copy_kernel)(source, target, count);
}

}  // namespace halvex::cuda::data::testing
