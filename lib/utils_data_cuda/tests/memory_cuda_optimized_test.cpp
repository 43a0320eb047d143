/*
 * Checks a memory that holds its content in a host block, a device block or both, and moves bytes
 * when a getter needs them on the other side. A mutable getter makes its side the only current one
 * and returns the other block to its pool; a const getter brings its side up to date and keeps
 * both. One stream stays with the memory and orders its kernels and copies. The parameterised
 * tests run with eager and with deferred streams, so that a missing wait shows as wrong bytes.
 */
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/cuda_host_memory_pool.hpp>
#include <halvex/cuda/data/cuda_memory_pool.hpp>

#include "gpu_test_support.hpp"

namespace memory_cuda_optimized_test {
namespace {
using halvex::cuda::data::CudaHostMemoryPool;
using halvex::cuda::data::CudaMemoryPool;
using halvex::cuda::data::MemoryCudaOptimized;
using namespace halvex::cuda::data::testing;

constexpr std::size_t bytes = 1000;  // not a multiple of the block size: the kernels' bounds check matters

// Bytes that differ from their neighbours, so a shifted or partial copy is noticed. The factor 7
// is odd, so the sequence repeats only after 256 elements: element 0 is 3, element 1 is 10,
// element 36 is 255 and element 37 wraps to 6.
std::vector<std::uint8_t> pattern()
{
    std::vector<std::uint8_t> values(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        values[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return values;
}

// Reads through get_const, so the call may itself wait for the stream and copy from the device.
// The returned vector is independent of the host block and stays usable after a later getter gives
// that block back.
std::vector<std::uint8_t> host_bytes(const MemoryCudaOptimized& memory)
{
    const auto* data = static_cast<const std::uint8_t*>(memory.get_const());
    return {data, data + memory.get_size()};
}

class MemoryCudaOptimizedModes : public GpuRoute, public ::testing::WithParamInterface<halvex_cuda::stream_mode> {
protected:
    // The mode is set after the base set-up so that nothing done there can override it.
    void SetUp() override
    {
        GpuRoute::SetUp();
        halvex_cuda::set_stream_mode(GetParam());
    }
};

TEST_P(MemoryCudaOptimizedModes, HostWritesReachTheDeviceAndDeviceWritesTheHost)
{
    MemoryCudaOptimized memory(bytes, std::nullopt, false);
    const std::vector<std::uint8_t> values = pattern();
    std::memcpy(memory.get_mutable(), values.data(), bytes);
    EXPECT_TRUE(memory.is_on_host());
    EXPECT_FALSE(memory.is_on_device());

    // The getter has to upload the host bytes before it returns, as the kernel adds to what is
    // already there. Handing out a writable device pointer then makes the host copy stale, which
    // the two flags below reflect.
    add_one(memory.get_mutable_device(), bytes, memory.get_cuda_stream());
    EXPECT_FALSE(memory.is_on_host());
    EXPECT_TRUE(memory.is_on_device());

    std::vector<std::uint8_t> expected = values;
    // The 8-bit increment wraps from 255 to 0 just as the kernel's does; element 36 of the pattern
    // takes that path.
    for (auto& value : expected) {
        ++value;
    }
    EXPECT_EQ(host_bytes(memory), expected);  // the read waits for the kernel and brings its result over
    EXPECT_TRUE(memory.is_on_host());
    EXPECT_TRUE(memory.is_on_device());  // a read keeps the device copy

    // And back: a host write after a device round trip is what the next kernel sees.
    std::memset(memory.get_mutable(), 41, bytes);
    // The device bytes left from the round trip are stale after the host write, so they must be
    // uploaded again: 41 + 1 gives 42, whereas the old device copy would give the pattern plus 2.
    add_one(memory.get_mutable_device(), bytes, memory.get_cuda_stream());
    EXPECT_EQ(read_device(memory.get_const_device(), bytes), std::vector<std::uint8_t>(bytes, 42));
}

TEST_P(MemoryCudaOptimizedModes, ZeroFillReachesWhicheverBlockComesFirst)
{
    // Two memories are needed because the first read decides which side receives the zeros; the
    // second read then has to find them on the other side too.
    MemoryCudaOptimized device_first(bytes, std::nullopt, true);
    EXPECT_EQ(read_device(device_first.get_const_device(), bytes), std::vector<std::uint8_t>(bytes, 0));
    EXPECT_EQ(host_bytes(device_first), std::vector<std::uint8_t>(bytes, 0));

    MemoryCudaOptimized host_first(bytes, std::nullopt, true);
    EXPECT_EQ(host_bytes(host_first), std::vector<std::uint8_t>(bytes, 0));
    EXPECT_EQ(read_device(host_first.get_const_device(), bytes), std::vector<std::uint8_t>(bytes, 0));
}

TEST_P(MemoryCudaOptimizedModes, SynchronizeWithoutWaitingStillGivesTheHostTheResult)
{
    MemoryCudaOptimized memory(bytes, std::nullopt, false);
    fill(memory.get_mutable_device(), bytes, 9, memory.get_cuda_stream());
    // With false the copy may still be queued when the call returns, so the host read that follows
    // has to do the waiting.
    memory.synchronize(false);
    EXPECT_EQ(host_bytes(memory), std::vector<std::uint8_t>(bytes, 9));
    EXPECT_TRUE(memory.is_on_device());
}

TEST_P(MemoryCudaOptimizedModes, FreeGpuKeepsTheContentOnTheHost)
{
    MemoryCudaOptimized memory(bytes, std::nullopt, false);
    fill(memory.get_mutable_device(), bytes, 5, memory.get_cuda_stream());
    // The device holds the only current content at this point, so it must be copied to the host
    // before the device block can go.
    memory.freeGpu(false);
    EXPECT_FALSE(memory.is_on_device());
    EXPECT_EQ(host_bytes(memory), std::vector<std::uint8_t>(bytes, 5));
}

// Two streams have no order between them. If the block changed hands without a wait on the first
// stream, the queued fill of 1 could run after the fill of 2 and overwrite it.
TEST_P(MemoryCudaOptimizedModes, ReusedDeviceBlockWaitsForTheStreamOfItsLastUser)
{
    cudaStream_t first = nullptr;
    cudaStream_t second = nullptr;
    ASSERT_EQ(cudaStreamCreate(&first), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&second), cudaSuccess);
    const void* first_block = nullptr;
    {
        MemoryCudaOptimized old(bytes, first, false);
        void* device = old.get_mutable_device();
        first_block = device;
        fill(device, bytes, 1, first);  // still queued (deferred mode) when the memory is dropped
    }
    MemoryCudaOptimized reuser(bytes, second, false);
    void* device = reuser.get_mutable_device();
    // With a different block the two fills could not collide and the checks below would prove
    // nothing, so the test stops here.
    ASSERT_EQ(device, first_block) << "a free block of exactly the requested size is reused";
    fill(device, bytes, 2, second);
    EXPECT_EQ(host_bytes(reuser), std::vector<std::uint8_t>(bytes, 2));
    // The old user's late write must not land after the new user's.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(read_device(reuser.get_const_device(), bytes), std::vector<std::uint8_t>(bytes, 2));
    ASSERT_EQ(cudaStreamSynchronize(first), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Streams, MemoryCudaOptimizedModes,
                         ::testing::Values(halvex_cuda::stream_mode::eager, halvex_cuda::stream_mode::deferred),
                         [](const auto& row) {
                             // Names the runs by mode in place of the default index 0 or 1.
                             return std::string(row.param == halvex_cuda::stream_mode::eager ? "eager" : "deferred");
                         });

class MemoryCudaOptimizedTest : public GpuRoute {};

// Has the one-pointer signature that cudaLaunchHostFunc expects. It may run on another thread,
// hence the atomic, and the flag must outlive the queued call.
void set_flag(void* flag)
{
    static_cast<std::atomic<bool>*>(flag)->store(true);
}

TEST_F(MemoryCudaOptimizedTest, DeviceWriterDrainsTheStreamWhileACurrentReaderDoesNotWait)
{
    // Deferred mode is essential: an eager fill would already be finished at the stream query
    // below, and a reader that waits could not be told from one that does not.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    MemoryCudaOptimized memory(bytes, stream, false);
    std::atomic<bool> earlier_work_done{false};
    ASSERT_EQ(cudaLaunchHostFunc(stream, &set_flag, &earlier_work_done), cudaSuccess);
    void* device = memory.get_mutable_device();
    EXPECT_TRUE(earlier_work_done.load()) << "a writer gets the pointer only once the stream is idle";

    fill(device, bytes, 4, stream);
    EXPECT_EQ(memory.get_const_device(), device);
    EXPECT_EQ(cudaStreamQuery(stream), cudaErrorNotReady) << "a current device copy is handed out without waiting";
    EXPECT_EQ(host_bytes(memory), std::vector<std::uint8_t>(bytes, 4));
}

TEST_F(MemoryCudaOptimizedTest, TakesNoMemoryUntilAskedAndKeepsItsStream)
{
    // The pool is shared by the whole process, so the count is compared with a snapshot and not
    // with zero.
    const auto before = CudaMemoryPool::getInstance().statistics();
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    MemoryCudaOptimized memory(bytes, stream, false);
    EXPECT_EQ(memory.get_type(), halvex::data::CudaOptimized);
    EXPECT_EQ(memory.get_size(), bytes);
    EXPECT_EQ(CudaMemoryPool::getInstance().statistics().allocated, before.allocated);
    EXPECT_EQ(memory.get_cuda_stream(), stream);
    memory.get_mutable();
    EXPECT_EQ(memory.get_cuda_stream(), stream) << "the stream stays the same for the memory's life";
}

TEST_F(MemoryCudaOptimizedTest, WithoutStreamItBringsOneWithTheDeviceBlock)
{
    MemoryCudaOptimized memory(bytes, std::nullopt, false);
    // No stream was given, so the memory has to settle on one here and keep it, even when its
    // device block is replaced.
    const cudaStream_t stream = memory.get_cuda_stream();
    EXPECT_NE(stream, nullptr);
    memory.get_mutable();  // the device block goes back, the stream stays
    memory.get_mutable_device();
    EXPECT_EQ(memory.get_cuda_stream(), stream);
}

TEST_F(MemoryCudaOptimizedTest, WritersGiveTheOtherBlockBack)
{
    auto& device_pool = CudaMemoryPool::getInstance();
    auto& host_pool = CudaHostMemoryPool::getInstance();
    // The zero fill provides content, so both const getters can succeed without a writer and leave
    // both blocks held.
    MemoryCudaOptimized memory(bytes, std::nullopt, true);
    memory.get_const();
    memory.get_const_device();  // both blocks held
    const auto idle_host = host_pool.statistics().idle_blocks;
    memory.get_mutable_device();
    EXPECT_EQ(host_pool.statistics().idle_blocks, idle_host + 1);
    // Taken after the device writer and right before the host writer, so the difference of one is
    // the device block given up by that single call.
    const auto idle_device = device_pool.statistics().idle_blocks;
    memory.get_mutable();
    EXPECT_EQ(device_pool.statistics().idle_blocks, idle_device + 1);
    EXPECT_EQ(host_bytes(memory), std::vector<std::uint8_t>(bytes, 0));
}

TEST_F(MemoryCudaOptimizedTest, SynchronizeWithoutContentIsRefused)
{
    MemoryCudaOptimized memory(bytes, std::nullopt, false);
    EXPECT_THROW(memory.synchronize(true), halvex::common::exception_implementation_error);
    // A requested zero fill counts as content although no getter has run yet, so synchronize
    // succeeds and leaves both copies current.
    MemoryCudaOptimized zeroed(bytes, std::nullopt, true);
    EXPECT_NO_THROW(zeroed.synchronize(true));
    EXPECT_TRUE(zeroed.is_on_host());
    EXPECT_TRUE(zeroed.is_on_device());
}

// When the threads start, the content is current on the device only, so their first reads compete
// to bring it to the host. A reader that got the pointer before the copy had finished would count
// mismatches.
TEST_F(MemoryCudaOptimizedTest, ConcurrentFirstReadersAllSeeTheDeviceContent)
{
    MemoryCudaOptimized memory(bytes, std::nullopt, false);
    fill(memory.get_mutable_device(), bytes, 77, memory.get_cuda_stream());
    std::vector<std::thread> readers;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while the thread runs. Each
        // thread adds to its own element, so the counters need no lock.
        readers.emplace_back([&memory, &mismatches, t] {
            for (int round = 0; round < 20; ++round) {
                // Read paths only: they never give a block back, so every pointer handed out stays valid.
                const auto* host = static_cast<const std::uint8_t*>(memory.get_const());
                (void)memory.get_const_device();
                for (std::size_t i = 0; i < bytes; ++i) {
                    mismatches[t] += host[i] != 77 ? 1 : 0;
                }
            }
        });
    }
    // Joining comes before the counters are read and before the memory the threads refer to is
    // destroyed.
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
}  // namespace
}  // namespace memory_cuda_optimized_test
