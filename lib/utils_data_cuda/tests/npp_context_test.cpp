/*
 * Checks that the NPP stream context carries the given stream, its flags and the properties of
 * device 0, with the CUDA runtime's own answers as reference. A separate test covers a machine
 * without a device, where the fields must read as zero.
 */
#include <halvex/cuda/data/npp_context.hpp>

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include "gpu_test_support.hpp"

namespace {
using halvex::common::cuda::getNppContext;

class NppContext : public halvex::cuda::data::testing::GpuRoute {};

TEST_F(NppContext, DescribesDeviceZeroAndTheStream)
{
    cudaStream_t stream = nullptr;
    // A non-default flag makes the stream's flags differ from the 0 expected for the null stream
    // at the end.
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    cudaDeviceProp properties{};
    ASSERT_EQ(cudaGetDeviceProperties(&properties, 0), cudaSuccess);
    const NppStreamContext context = getNppContext(stream);
    EXPECT_EQ(context.hStream, stream);
    EXPECT_EQ(context.nCudaDeviceId, 0);
    EXPECT_EQ(context.nMultiProcessorCount, properties.multiProcessorCount);
    EXPECT_EQ(context.nMaxThreadsPerMultiProcessor, properties.maxThreadsPerMultiProcessor);
    EXPECT_EQ(context.nMaxThreadsPerBlock, properties.maxThreadsPerBlock);
    EXPECT_EQ(context.nSharedMemPerBlock, properties.sharedMemPerBlock);
    EXPECT_EQ(context.nCudaDevAttrComputeCapabilityMajor, properties.major);
    EXPECT_EQ(context.nCudaDevAttrComputeCapabilityMinor, properties.minor);
    EXPECT_EQ(context.nStreamFlags, cudaStreamNonBlocking);
    EXPECT_EQ(getNppContext(nullptr).nStreamFlags, 0U);
}

TEST(NppContextWithoutDevice, ReadsAsZeroWithoutThrowing)
{
    int count = 0;
    // A failed query is treated like a count of zero, so the test also runs where no driver
    // answers.
    if (cudaGetDeviceCount(&count) == cudaSuccess && count > 0) {
        GTEST_SKIP() << "GPU route";
    }
    const NppStreamContext context = getNppContext(nullptr);
    EXPECT_EQ(context.nMultiProcessorCount, 0);
    EXPECT_EQ(context.nMaxThreadsPerBlock, 0);
}
}  // namespace
