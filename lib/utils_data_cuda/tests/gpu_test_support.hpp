#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>

#include "kernels/byte_kernels.hpp"

// Helpers shared by the tests of the GPU memories (their kernels are in kernels/byte_kernels.cu). Every test binary
// runs twice: with the emulated device (GPU route) and without a device (host route), where the GPU memories are never
// made.
namespace halvex::cuda::data::testing {
inline void fill(void* device, std::size_t count, std::uint8_t value, cudaStream_t stream)
{
    launch_fill(static_cast<std::uint8_t*>(device), count, value, stream);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
}

inline void add_one(void* device, std::size_t count, cudaStream_t stream)
{
    launch_add_one(static_cast<std::uint8_t*>(device), count, stream);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
}

inline void copy(const void* source, void* target, std::size_t count, cudaStream_t stream)
{
    launch_copy(static_cast<const std::uint8_t*>(source), static_cast<std::uint8_t*>(target), count, stream);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
}

/// The device bytes read back with a blocking copy, bypassing the memory objects.
inline std::vector<std::uint8_t> read_device(const void* device, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    EXPECT_EQ(cudaMemcpy(bytes.data(), device, count, cudaMemcpyDeviceToHost), cudaSuccess);
    return bytes;
}

/// Tests of GPU memories: skipped on the host route, where no CUDA memory is ever made.
class GpuRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!common::cudaUse(false)) {
            GTEST_SKIP() << "host route: no CUDA memory is made";
        }
    }
};
}  // namespace halvex::cuda::data::testing
