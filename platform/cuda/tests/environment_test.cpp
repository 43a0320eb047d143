// The stand-in reads the environment once, at its first use: each test here sets it in a fresh process of its own
// before any runtime call there.
#include <halvex_cuda/control.hpp>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/launch.hpp>

#include "test_support.hpp"

namespace {

// Sets the variables before the first runtime call, then observes each through a call it
// influences. The capability is split at the dot into major and minor, and the memory sizes are in
// MiB, so 64 is reported as 64 * 1024 * 1024 bytes. The properties are read from device 1, which
// shows that the settings are not limited to the first device.
TEST(EnvironmentConfiguration, DevicesAndFaultsComeFromTheEnvironment)
{
    // HALVEX_CUDA_FAIL_CALL takes entries of the form call=status separated by commas, each with
    // an optional :count. Here cudaStreamQuery=719:2 makes two queries return
    // cudaErrorLaunchFailure and lets the third succeed. The allocation and event counts of 1 are
    // each used up by the first call, so the second cudaEventCreate and the second cudaMalloc
    // succeed.
    HALVEX_IN_FRESH_PROCESS({
        ::setenv("HALVEX_CUDA_DEVICE_COUNT", "2", 1);
        ::setenv("HALVEX_CUDA_COMPUTE_CAPABILITY", "9999.9999", 1);
        ::setenv("HALVEX_CUDA_COPY_ENGINES", "1", 1);
        ::setenv("HALVEX_CUDA_UNIFIED_ADDRESSING", "0", 1);
        ::setenv("HALVEX_CUDA_MEMORY_MIB", "64", 1);
        ::setenv("HALVEX_CUDA_FREE_MIB", "16", 1);
        ::setenv("HALVEX_CUDA_STREAM_MODE", "deferred", 1);
        ::setenv("HALVEX_CUDA_FAIL_ALLOCATIONS", "1", 1);
        ::setenv("HALVEX_CUDA_FAIL_EVENT_CREATE", "1", 1);
        ::setenv("HALVEX_CUDA_FAIL_CALL", "cudaStreamQuery=719:2,cudaFreeHost=1", 1);
        int count = 0;
        ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
        EXPECT_EQ(count, 2);
        cudaDeviceProp prop{};
        ASSERT_EQ(cudaGetDeviceProperties(&prop, 1), cudaSuccess);
        EXPECT_EQ(prop.major, 9999);
        EXPECT_EQ(prop.minor, 9999);
        EXPECT_EQ(prop.asyncEngineCount, 1);
        EXPECT_EQ(prop.unifiedAddressing, 0);
        EXPECT_EQ(prop.totalGlobalMem, 64u * 1024 * 1024);
        std::size_t free_bytes = 0;
        std::size_t total = 0;
        ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
        EXPECT_EQ(free_bytes, 16u * 1024 * 1024);
        EXPECT_EQ(halvex_cuda::current_stream_mode(), halvex_cuda::stream_mode::deferred);

        cudaEvent_t event = nullptr;
        EXPECT_EQ(cudaEventCreate(&event), cudaErrorMemoryAllocation);
        EXPECT_EQ(cudaEventCreate(&event), cudaSuccess);
        cudaEventDestroy(event);
        void* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorMemoryAllocation);
        EXPECT_EQ(cudaMalloc(&p, 16), cudaSuccess);
        cudaFree(p);
        EXPECT_EQ(cudaStreamQuery(nullptr), cudaErrorLaunchFailure);
        EXPECT_EQ(cudaStreamQuery(nullptr), cudaErrorLaunchFailure);
        EXPECT_EQ(cudaStreamQuery(nullptr), cudaSuccess);
        EXPECT_EQ(cudaFreeHost(nullptr), cudaErrorInvalidValue);
        EXPECT_EQ(cudaFreeHost(nullptr), cudaErrorInvalidValue) << "without a count the failure stays";
    });
}

// A value of fail: followed by a status number makes the count call itself fail; 100 is
// cudaErrorNoDevice. Allocation then fails with the same status.
TEST(EnvironmentConfiguration, FailingDeviceCountComesFromTheEnvironment)
{
    HALVEX_IN_FRESH_PROCESS({
        ::setenv("HALVEX_CUDA_DEVICE_COUNT", "fail:100", 1);
        int count = -1;
        EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
        EXPECT_EQ(count, -1);
        void* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorNoDevice);
    });
}

// The variable is removed explicitly because a new process inherits its parent's environment, and
// a count set for the whole test run would otherwise decide the result.
TEST(EnvironmentConfiguration, WithoutAskingThereIsNoDevice)
{
    // A program that links the stand-in (libvurex.so, the tools, the benchmarks) takes the host route unless it asks.
    HALVEX_IN_FRESH_PROCESS({
        ::unsetenv("HALVEX_CUDA_DEVICE_COUNT");
        int count = -1;
        EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
        EXPECT_EQ(count, -1);
        void* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorNoDevice);
    });
}

TEST(EnvironmentConfiguration, InvalidValuesAreIgnored)
{
    // A count that is not a number has the same effect as no variable at all: no device, and the
    // caller's count unwritten.
    HALVEX_IN_FRESH_PROCESS({
        ::setenv("HALVEX_CUDA_DEVICE_COUNT", "many", 1);
        int count = -1;
        EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
        EXPECT_EQ(count, -1);
    });
    // Needs a second process, since the first has already read its environment. The valid count
    // still takes effect beside the two invalid values, which leave the default capability and the
    // eager mode in place.
    HALVEX_IN_FRESH_PROCESS({
        ::setenv("HALVEX_CUDA_DEVICE_COUNT", "1", 1);
        ::setenv("HALVEX_CUDA_COMPUTE_CAPABILITY", "high", 1);
        ::setenv("HALVEX_CUDA_STREAM_MODE", "lazy", 1);
        int count = -1;
        EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
        EXPECT_EQ(count, 1);
        cudaDeviceProp prop{};
        ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
        EXPECT_EQ(prop.major, 8);
        EXPECT_EQ(halvex_cuda::current_stream_mode(), halvex_cuda::stream_mode::eager);
    });
}

// The local array of kernel_large_frame does not fit the default fiber stack, so the four threads
// can finish only if the 4096 KiB asked for here are in force.
TEST(EnvironmentConfiguration, FiberStackSizeComesFromTheEnvironment)
{
    // Managed memory lets the host read the results in place once the device has been
    // synchronised.
    HALVEX_IN_FRESH_PROCESS({
        ::setenv("HALVEX_CUDA_FIBER_STACK_KIB", "4096", 1);
        unsigned int* out = nullptr;
        ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&out), 4 * sizeof(unsigned int)), cudaSuccess);
        ASSERT_EQ(halvex_cuda::launch<halvex_cuda::testing::kernel_large_frame>(1, 4, 0, nullptr, out), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        unsigned int expected = 0;
        for (unsigned int i = 0; i < 128 * 1024; ++i) {
            // The 131072 terms are 18724 full cycles of 0 to 6, each adding 21, and then 0 + 1 + 2
            // + 3, which makes 393210.
            expected += i % 7;
        }
        EXPECT_EQ(std::vector<unsigned int>(out, out + 4), std::vector<unsigned int>(4, expected));
        cudaFree(out);
    });
}

}  // namespace
