#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>

// Kernels and helpers shared by the tests of the GPU memories. Every test binary runs twice: with the emulated
// device (GPU route) and without a device (host route), where the GPU memories are never made.
namespace halvex::cuda::data::testing {
inline void fill_kernel(std::uint8_t* data, std::size_t count, std::uint8_t value) {
    const std::size_t i = blockIdx.x * static_cast<std::size_t>(blockDim.x) + threadIdx.x;
    if (i < count) {
        data[i] = value;
    }
}

inline void add_one_kernel(std::uint8_t* data, std::size_t count) {
    const std::size_t i = blockIdx.x * static_cast<std::size_t>(blockDim.x) + threadIdx.x;
    if (i < count) {
        data[i] = static_cast<std::uint8_t>(data[i] + 1);
    }
}

inline void copy_kernel(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
    const std::size_t i = blockIdx.x * static_cast<std::size_t>(blockDim.x) + threadIdx.x;
    if (i < count) {
        target[i] = source[i];
    }
}

inline constexpr unsigned threads_per_block = 128;

inline dim3 grid_for(std::size_t count) {
    return dim3(static_cast<unsigned>((count + threads_per_block - 1) / threads_per_block));
}

inline void fill(void* device, std::size_t count, std::uint8_t value, cudaStream_t stream) {
    ASSERT_EQ((halvex_cuda::launch<&fill_kernel, halvex_cuda::sync_mode::barrier_free>(
                  grid_for(count), dim3(threads_per_block), 0, stream, static_cast<std::uint8_t*>(device), count,
                  value)),
              cudaSuccess);
}

inline void add_one(void* device, std::size_t count, cudaStream_t stream) {
    ASSERT_EQ((halvex_cuda::launch<&add_one_kernel, halvex_cuda::sync_mode::barrier_free>(
                  grid_for(count), dim3(threads_per_block), 0, stream, static_cast<std::uint8_t*>(device), count)),
              cudaSuccess);
}

inline void copy(const void* source, void* target, std::size_t count, cudaStream_t stream) {
    ASSERT_EQ((halvex_cuda::launch<&copy_kernel, halvex_cuda::sync_mode::barrier_free>(
                  grid_for(count), dim3(threads_per_block), 0, stream, static_cast<const std::uint8_t*>(source),
                  static_cast<std::uint8_t*>(target), count)),
              cudaSuccess);
}

/// The device bytes read back with a blocking copy, bypassing the memory objects.
inline std::vector<std::uint8_t> read_device(const void* device, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    EXPECT_EQ(cudaMemcpy(bytes.data(), device, count, cudaMemcpyDeviceToHost), cudaSuccess);
    return bytes;
}

/// Tests of GPU memories: skipped on the host route, where no CUDA memory is ever made.
class GpuRoute : public ::testing::Test {
protected:
    void SetUp() override {
        if (!common::cudaUse(false)) {
            GTEST_SKIP() << "host route: no CUDA memory is made";
        }
    }
};
}  // namespace halvex::cuda::data::testing
