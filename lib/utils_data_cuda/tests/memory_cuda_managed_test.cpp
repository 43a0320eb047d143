/*
 * Checks a managed memory whose one block is read and written by host and device alike. The tests
 * follow zero-filled bytes to the host, a kernel's result back through the host getter, a stream
 * handed in by the caller, and an allocation that fails. Since both sides use the same bytes,
 * waiting for the stream is what keeps host reads correct.
 */
#include <halvex/cuda/data/memory_cuda_managed.hpp>

#include <cstdint>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>

#include "gpu_test_support.hpp"

namespace {
using halvex::cuda::data::MemoryCudaManaged;
using namespace halvex::cuda::data::testing;

class MemoryCudaManagedTest : public GpuRoute {};

TEST_F(MemoryCudaManagedTest, ZeroFillIsDoneBeforeTheHostCanRead)
{
    // Deferred work stays queued until something waits, and the test itself never waits, so an
    // unfinished zero fill would show up in the comparison.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    MemoryCudaManaged memory(777, std::nullopt, true);
    const auto* data = static_cast<const std::uint8_t*>(memory.get_const());
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 777), std::vector<std::uint8_t>(777, 0));
}

TEST_F(MemoryCudaManagedTest, OneBlockServesHostAndDevice)
{
    MemoryCudaManaged memory(256, std::nullopt, false);
    EXPECT_EQ(memory.get_type(), halvex::data::CudaManaged);
    EXPECT_EQ(memory.get_size(), 256U);
    EXPECT_EQ(memory.get_const(), memory.get_const_device());
    EXPECT_EQ(memory.get_mutable(), memory.get_mutable_device());
    EXPECT_TRUE(memory.is_on_host());
    EXPECT_TRUE(memory.is_on_device());
    EXPECT_NE(memory.get_cuda_stream(), nullptr) << "a block without a stream takes one from the pool";

    fill(memory.get_mutable_device(), 256, 3, memory.get_cuda_stream());
    // The host reads the very bytes the kernel writes, so the kernel has to finish first;
    // synchronize and freeGpu must then leave the 3s in place.
    ASSERT_EQ(cudaStreamSynchronize(memory.get_cuda_stream()), cudaSuccess);
    memory.synchronize(true);
    memory.freeGpu(true);
    const auto* data = static_cast<const std::uint8_t*>(memory.get_const());
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 256), std::vector<std::uint8_t>(256, 3));
}

TEST_F(MemoryCudaManagedTest, KeepsTheGivenStream)
{
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    {
        MemoryCudaManaged memory(16, stream, false);
        EXPECT_EQ(memory.get_cuda_stream(), stream);
    }
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess) << "the memory does not take over a stream it was given";
}

TEST_F(MemoryCudaManagedTest, FailedAllocationThrows)
{
    // Armed before construction, because the constructor itself is expected to throw.
    halvex_cuda::fail_device_allocations(1);
    EXPECT_THROW(MemoryCudaManaged(64, std::nullopt, false), halvex::common::exception_cuda_general_failure);
}
}  // namespace
