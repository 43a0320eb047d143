/*
 * Checks that settings made through the control functions decide what later runtime calls answer:
 * how many devices there are, what they report, and which calls fail and how often. Tests
 * configure first, then make ordinary runtime calls and compare the returned status, the outputs
 * and, in places, the last error slot. Failures given with a number are used up by matching calls,
 * those given without one stay in force. The final test checks the names and texts of status codes
 * and needs no configuration.
 */
#include <halvex_cuda/control.hpp>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/launch.hpp>

#include "test_support.hpp"

namespace {

using halvex_cuda::testing::kernel_fill;

// As with the toolkit's runtime, a count that cannot be given is a failure that leaves the caller's count as it
// was, so a caller that reads it anyway reads its own poison here too.
struct CountFailure {
    const char* name;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*configure)();
    // What cudaGetDeviceCount returns. It differs from device_status only in the failing_call row,
    // where that one call is overridden and the others merely see a count of zero.
    cudaError_t status;
    cudaError_t device_status;  ///< of the calls that need a device
};

class DeviceCount : public ::testing::TestWithParam<CountFailure> {};

TEST_P(DeviceCount, FailsLeavingTheCountUnwrittenAndEveryDeviceCallFails)
{
    const auto& row = GetParam();
    row.configure();
    // No runtime would report -7 devices, so finding it again below shows that the failing call
    // wrote nothing.
    int count = -7;
    EXPECT_EQ(cudaGetDeviceCount(&count), row.status);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(cudaGetLastError(), row.status);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), row.device_status);
    EXPECT_EQ(cudaMallocHost(&p, 16), row.device_status);
    cudaStream_t stream = nullptr;
    EXPECT_EQ(cudaStreamCreate(&stream), row.device_status);
    cudaDeviceProp prop{};
    EXPECT_NE(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceCount,
    ::testing::Values(
        CountFailure{"no_device", [] { halvex_cuda::set_device_count(0); }, cudaErrorNoDevice, cudaErrorNoDevice},
        CountFailure{"no_driver", [] { halvex_cuda::set_device_count_failure(cudaErrorInsufficientDriver); },
                     cudaErrorInsufficientDriver, cudaErrorInsufficientDriver},
        CountFailure{"failing_call",
                     [] {
                         // The count of 0 makes the device calls fail with cudaErrorNoDevice,
                         // while the injected cudaErrorUnknown replaces the answer of the count
                         // call alone.
                         halvex_cuda::set_device_count(0);
                         halvex_cuda::fail_call("cudaGetDeviceCount", cudaErrorUnknown);
                     },
                     cudaErrorUnknown, cudaErrorNoDevice}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceProperties, ChangedPropertiesAreReportedAndObeyed)
{
    halvex_cuda::set_device_count(2);
    // Starts from the defaults so that only the fields set here differ; the comparison of the two
    // names below relies on this.
    cudaDeviceProp changed = halvex_cuda::default_device_properties();
    changed.major = 9999;
    changed.minor = 9999;
    changed.asyncEngineCount = 1;
    changed.unifiedAddressing = 0;
    changed.totalGlobalMem = 64 * 1024 * 1024;
    // Changes device 1 alone: device 0 must go on reporting major 8 and unified addressing.
    halvex_cuda::set_device_properties(1, changed);

    cudaDeviceProp first{};
    cudaDeviceProp second{};
    ASSERT_EQ(cudaGetDeviceProperties(&first, 0), cudaSuccess);
    ASSERT_EQ(cudaGetDeviceProperties(&second, 1), cudaSuccess);
    EXPECT_EQ(first.major, 8);
    EXPECT_EQ(first.unifiedAddressing, 1);
    EXPECT_EQ(second.major, 9999);
    EXPECT_EQ(second.minor, 9999);
    EXPECT_EQ(second.asyncEngineCount, 1);
    EXPECT_EQ(std::strcmp(first.name, second.name), 0);

    // cudaMemGetInfo answers for the current device, and the pinned memory checks below also need
    // the device without unified addressing to be current.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    std::size_t free_bytes = 0;
    std::size_t total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
    EXPECT_EQ(total, 64u * 1024 * 1024);
    // Without unified addressing the direction cannot be inferred and kernels cannot reach pinned memory.
    unsigned int* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&pinned), 64), cudaSuccess);
    std::vector<unsigned int> host(16);
    EXPECT_EQ(cudaMemcpy(host.data(), pinned, 64, cudaMemcpyDefault), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ((halvex_cuda::launch<kernel_fill>(1, 16, 0, nullptr, pinned, 1u, 16u)), cudaErrorIllegalAddress);
    cudaFreeHost(pinned);
    // Two devices are numbered 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
}

TEST(FaultInjection, AllocationsFailTheGivenNumberOfTimes)
{
    // Device and host allocations count down separately. cudaMalloc and cudaMallocAsync together
    // use up the two device failures, and the one host failure is still waiting when
    // cudaMallocHost is first called.
    halvex_cuda::fail_device_allocations(2);
    halvex_cuda::fail_host_allocations(1);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMallocAsync(&p, 16, nullptr), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaMalloc(&p, 16), cudaSuccess);
    cudaFree(p);
    EXPECT_EQ(cudaMallocHost(&p, 16), cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaMallocHost(&p, 16), cudaSuccess);
    cudaFreeHost(p);
}

TEST(FaultInjection, EventCreationFailsTheGivenNumberOfTimes)
{
    // Both creation calls draw on the same count: the call with flags uses up the second of the
    // three failures, so the fourth creation succeeds.
    halvex_cuda::fail_event_creation(3, cudaErrorMemoryAllocation);
    cudaEvent_t event = nullptr;
    EXPECT_EQ(cudaEventCreate(&event), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaEventCreateWithFlags(&event, cudaEventDisableTiming), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaEventCreate(&event), cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    cudaEventDestroy(event);
}

TEST(FaultInjection, ChosenCallFailsWithTheChosenStatusAndDoesNothing)
{
    // Deferred mode leaves the launched kernel in its queue, which makes it visible whether a
    // failing synchronise ran any work.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    // The trailing 1 limits this failure to a single call. The cudaMemcpyAsync failure on the next
    // line has no number, so both passes of the loop below meet it.
    halvex_cuda::fail_call("cudaStreamSynchronize", cudaErrorLaunchFailure, 1);
    halvex_cuda::fail_call("cudaMemcpyAsync", cudaErrorIllegalAddress);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    halvex_cuda::testing::DeviceBuffer buffer(4);
    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(1, 4, 0, stream, buffer.get(), 8u, 4u)), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaStreamQuery(stream), cudaErrorNotReady) << "the failed call ran nothing";
    // The single failure is spent, so this call really drains the stream and runs the fill.
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    std::vector<unsigned int> host(4);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cudaMemcpyAsync(host.data(), buffer.get(), 16, cudaMemcpyDeviceToHost, stream),
                  cudaErrorIllegalAddress);
    }
    EXPECT_EQ(buffer.download(), std::vector<unsigned int>(4, 8u));
    cudaStreamDestroy(stream);
}

TEST(ErrorText, EveryStatusHasANameAndText)
{
    // 12345 is no status of the runtime; it must still give a name and a non-empty text, so that
    // callers can print whatever status they get.
    for (int code : {0, 1, 2, 9, 35, 100, 400, 600, 700, 999, 12345}) {
        const auto status = static_cast<cudaError_t>(code);
        ASSERT_NE(cudaGetErrorString(status), nullptr);
        ASSERT_NE(cudaGetErrorName(status), nullptr);
        EXPECT_GT(std::strlen(cudaGetErrorString(status)), 0u);
    }
    EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
    EXPECT_STREQ(cudaGetErrorName(cudaErrorMemoryAllocation), "cudaErrorMemoryAllocation");
}

}  // namespace
