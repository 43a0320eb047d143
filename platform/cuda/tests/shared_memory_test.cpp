// Shared memory and barriers as a device has them: the classic kernels give exact results, a missing barrier shows
// under another thread order, shared memory starts out as garbage in every block, and a block's static and dynamic
// shared memory together stay within the device's limit.
#include <cuda_runtime.h>

#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>
#include <halvex_cuda/launch.hpp>

#include "test_support.hpp"

namespace {

using halvex_cuda::thread_order;
using halvex_cuda::testing::DeviceBuffer;

template <class T>
T* device_copy(const std::vector<T>& host)
{
    T* device = nullptr;
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), host.size() * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    return device;
}

template <class T>
std::vector<T> host_copy(const T* device, std::size_t count)
{
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
}

std::string order_name(thread_order order)
{
    switch (order) {
    case thread_order::forward: return "forward";
    case thread_order::reverse: return "reverse";
    case thread_order::shuffle: return "shuffle";
    }
    return "unknown";
}

/// Every kernel runs under every thread order: a correct kernel gives the same result in each.
class Kernels : public ::testing::TestWithParam<thread_order> {
protected:
    void SetUp() override { halvex_cuda::set_thread_order(GetParam()); }
};

TEST_P(Kernels, ClassicTreeReductionGivesEachBlockItsExactSum)
{
    constexpr unsigned int n = 256 * 37 + 11;
    constexpr unsigned int blocks = (n + 255) / 256;
    std::vector<float> host(n);
    std::mt19937 random(3);
    for (auto& v : host) {
        v = static_cast<float>(random() % 1000);  // small integers: every partial sum is exact in float
    }
    float* in = device_copy(host);
    float* partial = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&partial), blocks * sizeof(float)), cudaSuccess);
    halvex_cuda::testing::launch_tree_sum(blocks, in, partial, n, nullptr);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const auto sums = host_copy(partial, blocks);
    for (unsigned int b = 0; b < blocks; ++b) {
        const auto first = host.begin() + b * 256;
        const auto last = b + 1 == blocks ? host.end() : first + 256;
        EXPECT_EQ(sums[b], std::accumulate(first, last, 0.0f)) << "block " << b;
    }
    cudaFree(in);
    cudaFree(partial);
}

TEST_P(Kernels, TiledTransposeMovesEveryElement)
{
    constexpr unsigned int rows = 70;  // not multiples of the tile
    constexpr unsigned int columns = 45;
    std::vector<float> host(rows * columns);
    std::iota(host.begin(), host.end(), 0.0f);
    float* in = device_copy(host);
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), host.size() * sizeof(float)), cudaSuccess);
    halvex_cuda::testing::launch_transpose(in, out, rows, columns, nullptr);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const auto result = host_copy(out, host.size());
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned int c = 0; c < columns; ++c) {
            ASSERT_EQ(result[c * rows + r], host[r * columns + c]) << "row " << r << ", column " << c;
        }
    }
    cudaFree(in);
    cudaFree(out);
}

/// How many of the 255 threads with a lower neighbour got a wrong sum from the neighbour-sum kernel.
unsigned int wrong_neighbour_sums(bool with_barrier)
{
    constexpr unsigned int n = 256;
    std::vector<unsigned int> host(n);
    std::iota(host.begin(), host.end(), 1u);
    unsigned int* in = device_copy(host);
    DeviceBuffer out(n);
    halvex_cuda::testing::launch_neighbour_sum(in, out.get(), n, with_barrier, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const auto result = out.download();
    cudaFree(in);
    unsigned int wrong = result[0] != host[0] ? 1u : 0u;
    for (unsigned int t = 1; t < n; ++t) {
        wrong += result[t] != host[t] + host[t - 1] ? 1u : 0u;
    }
    return wrong;
}

TEST_P(Kernels, NeighbourReadBehindABarrierSeesTheNeighboursValue)
{
    EXPECT_EQ(wrong_neighbour_sums(true), 0u);
}

INSTANTIATE_TEST_SUITE_P(Orders, Kernels,
                         ::testing::Values(thread_order::forward, thread_order::reverse, thread_order::shuffle),
                         [](const auto& row) { return order_name(row.param); });

/// Without the barrier a thread may read its neighbour's cell before the neighbour wrote it: any order other than
/// the one the threads are numbered in must show that.
class MissingBarrier : public ::testing::TestWithParam<thread_order> {};

TEST_P(MissingBarrier, NeighbourReadGivesWrongSums)
{
    halvex_cuda::set_thread_order(GetParam());
    EXPECT_GT(wrong_neighbour_sums(false), 0u);
}

INSTANTIATE_TEST_SUITE_P(Orders, MissingBarrier, ::testing::Values(thread_order::reverse, thread_order::shuffle),
                         [](const auto& row) { return order_name(row.param); });

TEST(SharedMemory, EveryBlockFindsItsStaticArraysPoisoned)
{
    HALVEX_IN_FRESH_PROCESS({
        ::setenv("HALVEX_CUDA_WORKERS", "0", 1);  // all blocks on one host thread, one after another
        constexpr unsigned int blocks = 8;
        DeviceBuffer out(blocks);
        ASSERT_EQ(halvex_cuda::launch<halvex_cuda::testing::kernel_read_before_write>(blocks, 1, 0, nullptr, out.get()),
                  cudaSuccess);
        EXPECT_EQ(out.download(), std::vector<unsigned int>(blocks, 0xffffffffu));
    });
}

struct SharedLimit {
    const char* name;
    std::size_t dynamic_bytes;  ///< beside the kernel's 32 KiB static array
    cudaError_t expected;
};

class SharedMemoryLimit : public ::testing::TestWithParam<SharedLimit> {};

TEST_P(SharedMemoryLimit, StaticAndDynamicBytesCountTogether)
{
    DeviceBuffer out(64);
    // The first launch lets the stand-in see the static part, which a device knows from the compiled kernel.
    ASSERT_EQ(halvex_cuda::launch<halvex_cuda::testing::kernel_static_32k>(1, 64, 0, nullptr, out.get()), cudaSuccess);
    ASSERT_EQ(cudaMemset(out.get(), 0, 64 * sizeof(unsigned int)), cudaSuccess);
    EXPECT_EQ(halvex_cuda::launch<halvex_cuda::testing::kernel_static_32k>(1, 64, GetParam().dynamic_bytes, nullptr,
                                                                           out.get()),
              GetParam().expected);
    const auto values = out.download();
    EXPECT_EQ(values[63], GetParam().expected == cudaSuccess ? 63u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, SharedMemoryLimit,
                         ::testing::Values(SharedLimit{"no_dynamic", 0, cudaSuccess},
                                           SharedLimit{"up_to_the_limit", 16384, cudaSuccess},
                                           SharedLimit{"one_byte_over", 16385, cudaErrorInvalidValue},
                                           SharedLimit{"dynamic_alone_over_the_limit", 49153, cudaErrorInvalidValue}),
                         [](const auto& row) { return std::string(row.param.name); });

using SharedMemoryDeathTest = ::testing::Test;

TEST_F(SharedMemoryDeathTest, FirstLaunchOverTheLimitStopsBeforeTheKernelRunsOn)
{
    DeviceBuffer out(64);
    EXPECT_DEATH((halvex_cuda::launch<halvex_cuda::testing::kernel_static_32k>(1, 64, 16385, nullptr, out.get())),
                 "32768 bytes of static and 16385 bytes of dynamic shared memory exceed the 49152 bytes of a block");
}

}  // namespace
