/*
 * Checks how the runtime keeps account of device, pinned, managed and pageable memory: which
 * copies, frees, advice and prefetches it accepts, what a block holds before it is written, and
 * when stream-ordered work takes effect. Two tables drive parameterised tests, one for copy
 * directions and one for kernel reads past a block's end; the remaining tests are single sequences
 * in which each step relies on the state left by the one before. Race checking, stream mode, the
 * free-memory limit and the pool threshold are set through calls that name no test, so a test sets
 * the mode it depends on before queueing work. Refusals are checked as returned error codes, while
 * a bad kernel access is checked as the death of the process.
 */
#include <halvex_cuda/runtime.hpp>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>
#include <halvex_cuda/launch.hpp>

#include "test_support.hpp"

namespace {

using halvex_cuda::testing::DeviceBuffer;
using halvex_cuda::testing::kernel_fill;

constexpr std::size_t mib = 1024 * 1024;

/// Memory of every kind, 64 bytes each, for the copy guard table.
struct Blocks {
    // The checks are EXPECT because GoogleTest's ASSERT macros return from the function and cannot
    // be used in a constructor. The member initialisers have already set the three pointers to
    // null when the body runs.
    Blocks()
    {
        EXPECT_EQ(cudaMalloc(&device, 64), cudaSuccess);
        EXPECT_EQ(cudaMallocHost(&pinned, 64), cudaSuccess);
        EXPECT_EQ(cudaMallocManaged(&managed, 64), cudaSuccess);
    }
    // Pinned memory has its own release call, since cudaFree refuses it; managed memory goes back
    // through cudaFree like device memory.
    ~Blocks()
    {
        cudaFree(device);
        cudaFreeHost(pinned);
        cudaFree(managed);
    }
    void* get(char which)
    {
        switch (which) {
        case 'd': return device;
        case 'p': return pinned;
        case 'm': return managed;
        // The tables write 'h' for this case, but every letter other than d, p and m ends here
        // too, so a mistyped letter quietly tests pageable memory.
        default: return pageable.data();
        }
    }
    void* device = nullptr;
    void* pinned = nullptr;
    void* managed = nullptr;
    std::vector<unsigned char> pageable = std::vector<unsigned char>(64);
};

struct CopyCase {
    const char* name;
    char dst;  ///< d device, p pinned, m managed, h pageable host
    char src;
    cudaMemcpyKind kind;
    // In bytes, against blocks of 64: the row with 65 reaches one byte past the end.
    std::size_t count;
    cudaError_t expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of a dump of its bytes.
void PrintTo(const CopyCase& row, std::ostream* os)
{
    *os << row.name;
}

class CopyGuard : public ::testing::TestWithParam<CopyCase> {};

// Runs every row through the blocking and the asynchronous copy, which must agree on the result.
// Where a row gives the same letter twice, source and destination are the same pointer, because
// Blocks holds one block of each kind.
TEST_P(CopyGuard, KindOfMemoryMustMatchTheDirection)
{
    const auto& c = GetParam();
    Blocks blocks;
    EXPECT_EQ(cudaMemcpy(blocks.get(c.dst), blocks.get(c.src), c.count, c.kind), c.expected);
    EXPECT_EQ(cudaMemcpyAsync(blocks.get(c.dst), blocks.get(c.src), c.count, c.kind, nullptr), c.expected);
    // Reading the last error also resets it, so an expected refusal is not left behind for later
    // checks. In rows that should succeed it shows that neither copy recorded an error.
    EXPECT_EQ(cudaGetLastError(), c.expected);
}

// The kind is judged against where both pointers really live. For example, 'd' from 'p' passes as
// host to device but fails as device to device, since pinned memory counts as host memory there.
// Managed memory is accepted as the host side of a copy from the device. The value 7 is no
// cudaMemcpyKind, and it yields its own error instead of cudaErrorInvalidValue.
INSTANTIATE_TEST_SUITE_P(
    Directions, CopyGuard,
    ::testing::Values(
        CopyCase{"host_to_device", 'd', 'h', cudaMemcpyHostToDevice, 64, cudaSuccess},
        CopyCase{"pinned_to_device", 'd', 'p', cudaMemcpyHostToDevice, 64, cudaSuccess},
        CopyCase{"device_to_host", 'h', 'd', cudaMemcpyDeviceToHost, 64, cudaSuccess},
        CopyCase{"managed_either_way", 'm', 'd', cudaMemcpyDeviceToHost, 64, cudaSuccess},
        CopyCase{"device_to_device", 'd', 'd', cudaMemcpyDeviceToDevice, 32, cudaSuccess},
        CopyCase{"default_infers", 'h', 'd', cudaMemcpyDefault, 64, cudaSuccess},
        CopyCase{"host_destination_named_device", 'h', 'h', cudaMemcpyHostToDevice, 64, cudaErrorInvalidValue},
        CopyCase{"device_source_named_host", 'd', 'd', cudaMemcpyHostToDevice, 64, cudaErrorInvalidValue},
        CopyCase{"host_source_named_device", 'h', 'h', cudaMemcpyDeviceToHost, 64, cudaErrorInvalidValue},
        CopyCase{"pinned_is_not_device", 'd', 'p', cudaMemcpyDeviceToDevice, 64, cudaErrorInvalidValue},
        CopyCase{"device_as_host_to_host", 'h', 'd', cudaMemcpyHostToHost, 64, cudaErrorInvalidValue},
        CopyCase{"past_the_end_of_the_block", 'd', 'h', cudaMemcpyHostToDevice, 65, cudaErrorInvalidValue},
        CopyCase{"unknown_direction", 'd', 'h', static_cast<cudaMemcpyKind>(7), 64, cudaErrorInvalidMemcpyDirection}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceMemory, FreshBlocksHoldThePoisonSoAMissingUploadShows)
{
    DeviceBuffer buffer(16);
    // A fresh block has every byte 0xff, so an unsigned int reads as 0xffffffff. A kernel whose
    // input was never uploaded then gives visibly wrong results, where zeros might pass by luck.
    EXPECT_EQ(buffer.download(), std::vector<unsigned int>(16, 0xffffffffu));
    std::vector<unsigned int> values(16, 3);
    ASSERT_EQ(cudaMemcpy(buffer.get(), values.data(), 64, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(buffer.download(), values);
    ASSERT_EQ(cudaMemset(buffer.get(), 0, 64), cudaSuccess);
    EXPECT_EQ(buffer.download(), std::vector<unsigned int>(16, 0));
}

/// A block of `elements` unsigned ints read just past its end. Whether the block's size leaves padding up to the
/// 256-byte granule or fills it whole, the bytes past the end are poison that no kernel may read.
struct PastTheEndCase {
    const char* name;
    unsigned int elements;
    char kind;  ///< 'd' cudaMalloc, 'a' cudaMallocAsync, 'm' managed, 'p' pinned
};

void PrintTo(const PastTheEndCase& row, std::ostream* os)
{
    *os << row.name;
}

class KernelReadingPastTheEnd : public ::testing::TestWithParam<PastTheEndCase> {};

TEST_P(KernelReadingPastTheEnd, IsStopped)
{
    const auto& row = GetParam();
    halvex_cuda::set_race_check(true);
    // The sizes choose the case: 10 elements are 40 bytes and leave padding up to 256, 64 elements
    // are exactly 256 bytes, and 128 elements are 512 bytes, two whole granules.
    const std::size_t bytes = row.elements * sizeof(unsigned int);
    void* block = nullptr;
    switch (row.kind) {
    case 'd': ASSERT_EQ(cudaMalloc(&block, bytes), cudaSuccess); break;
    case 'a': ASSERT_EQ(cudaMallocAsync(&block, bytes, nullptr), cudaSuccess); break;
    case 'm': ASSERT_EQ(cudaMallocManaged(&block, bytes), cudaSuccess); break;
    default: ASSERT_EQ(cudaMallocHost(&block, bytes), cudaSuccess);
    }
    auto* in = static_cast<const unsigned int*>(block);
    halvex_cuda::testing::DeviceBuffer out(1);
    // The last valid element is read first and must pass, so that the death below is due to the
    // index alone and not to the block or the launch.
    halvex_cuda::testing::launch_read_at(in, out.get(), row.elements - 1, nullptr);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // Index row.elements starts exactly at the block's size. With 10 elements the message names
    // offset 40 of a block of 40 bytes, so the requested size is reported and not the padded one.
    const std::string expected = "reads 4 bytes at offset " + std::to_string(bytes) + " of a device block of " +
                                 std::to_string(bytes) + " bytes, past its end";
    // The death test runs the launch in a child process, so the test process survives, and matches
    // the text as a regular expression against the child's standard error.
    EXPECT_DEATH(halvex_cuda::testing::launch_read_at(in, out.get(), row.elements, nullptr), expected);
}

INSTANTIATE_TEST_SUITE_P(Blocks, KernelReadingPastTheEnd,
                         ::testing::Values(PastTheEndCase{"padding_of_a_part_granule", 10, 'd'},
                                           PastTheEndCase{"whole_granule", 64, 'd'},
                                           PastTheEndCase{"whole_granules", 128, 'd'},
                                           PastTheEndCase{"whole_granule_stream_ordered", 64, 'a'},
                                           PastTheEndCase{"whole_granule_managed", 64, 'm'},
                                           PastTheEndCase{"whole_granule_pinned", 64, 'p'}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceMemory, FreeRejectsWhatItDidNotAllocate)
{
    std::vector<unsigned char> host(16);
    EXPECT_EQ(cudaFree(host.data()), cudaErrorInvalidValue);
    void* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 16), cudaSuccess);
    // The refused call must leave the block allocated, which the successful cudaFreeHost after it
    // confirms.
    EXPECT_EQ(cudaFree(pinned), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 16), cudaSuccess);
    // An address inside a live block is not enough; cudaFree wants the one that cudaMalloc
    // returned. The block is still live afterwards, so it can be freed once, and the second free
    // is refused.
    EXPECT_EQ(cudaFree(static_cast<char*>(device) + 4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue);
}

TEST(DeviceMemory, PointerAttributesTellTheKindsApart)
{
    Blocks blocks;
    cudaPointerAttributes a{};
    ASSERT_EQ(cudaPointerGetAttributes(&a, blocks.device), cudaSuccess);
    EXPECT_EQ(a.type, cudaMemoryTypeDevice);
    EXPECT_EQ(a.hostPointer, nullptr);
    // Unlike cudaFree, the query accepts an address inside a block: 8 bytes in, it still reports
    // the kind of the whole block.
    ASSERT_EQ(cudaPointerGetAttributes(&a, static_cast<char*>(blocks.pinned) + 8), cudaSuccess);
    EXPECT_EQ(a.type, cudaMemoryTypeHost);
    ASSERT_EQ(cudaPointerGetAttributes(&a, blocks.managed), cudaSuccess);
    EXPECT_EQ(a.type, cudaMemoryTypeManaged);
    ASSERT_EQ(cudaPointerGetAttributes(&a, blocks.pageable.data()), cudaSuccess);
    EXPECT_EQ(a.type, cudaMemoryTypeUnregistered);
}

TEST(ManagedMemory, AdviceAppliesToManagedBlocksOnly)
{
    Blocks blocks;
    const cudaMemLocation device{cudaMemLocationTypeDevice, 0};
    const cudaMemLocation host{cudaMemLocationTypeHost, 0};
    EXPECT_EQ(cudaMemAdvise(blocks.managed, 64, cudaMemAdviseSetReadMostly, device), cudaSuccess);
    EXPECT_EQ(cudaMemAdvise(blocks.managed, 64, cudaMemAdviseSetPreferredLocation, host), cudaSuccess);
    // Device 0 is accepted above, while ordinal 1 is refused as a device that does not exist, with
    // a different error from the one for a wrong block or range.
    EXPECT_EQ(cudaMemAdvise(blocks.managed, 64, cudaMemAdviseSetPreferredLocation, {cudaMemLocationTypeDevice, 1}),
              cudaErrorInvalidDevice);
    EXPECT_EQ(cudaMemAdvise(blocks.device, 64, cudaMemAdviseSetReadMostly, device), cudaErrorInvalidValue);
    // The block is managed, but the range of 128 bytes runs past its 64.
    EXPECT_EQ(cudaMemAdvise(blocks.managed, 128, cudaMemAdviseSetReadMostly, device), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPrefetchAsync(blocks.managed, 64, device, 0, nullptr), cudaSuccess);
    EXPECT_EQ(cudaMemPrefetchAsync(blocks.device, 64, device, 0, nullptr), cudaErrorInvalidValue);
}

TEST(MemoryInfo, AllocationsBeyondTheFreeMemoryFail)
{
    std::size_t free_before = 0;
    std::size_t total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free_before, &total), cudaSuccess);
    EXPECT_EQ(free_before, total);
    // The limit makes the arithmetic exact: of 4 MiB, the first block takes 3 and leaves 1, so a
    // request for 2 must fail until that block is freed.
    halvex_cuda::set_free_memory(4 * mib);
    void* a = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 3 * mib), cudaSuccess);
    std::size_t free_now = 0;
    ASSERT_EQ(cudaMemGetInfo(&free_now, &total), cudaSuccess);
    EXPECT_EQ(free_now, 1 * mib);
    void* b = nullptr;
    EXPECT_EQ(cudaMalloc(&b, 2 * mib), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    // Read before the asynchronous attempt, so that the error is known to come from cudaMalloc.
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMallocAsync(&b, 2 * mib, nullptr), cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaFree(a), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free_now, &total), cudaSuccess);
    EXPECT_EQ(free_now, 4 * mib);
    ASSERT_EQ(cudaMalloc(&b, 2 * mib), cudaSuccess);
    cudaFree(b);
}

// The value is 64 bits wide because the pool writes its size attributes through an untyped pointer
// as 64-bit integers. The check is EXPECT since ASSERT cannot be used in a function that returns a
// value.
std::uint64_t pool_attribute(cudaMemPool_t pool, cudaMemPoolAttr attr)
{
    std::uint64_t value = 0;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, attr, &value), cudaSuccess);
    return value;
}

TEST(StreamOrderedMemory, PoolKeepsReleasedBlocksUpToTheThresholdPoisonedForReuse)
{
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
    EXPECT_EQ(pool_attribute(pool, cudaMemPoolAttrReleaseThreshold), 0u);

    // Threshold 0: a released block goes back at once.
    void* block = nullptr;
    ASSERT_EQ(cudaMallocAsync(&block, 1 * mib, nullptr), cudaSuccess);
    EXPECT_EQ(pool_attribute(pool, cudaMemPoolAttrUsedMemCurrent), 1 * mib);
    ASSERT_EQ(cudaFreeAsync(block, nullptr), cudaSuccess);
    // The free is ordered in the stream, so the pool's figures are read after the stream has
    // caught up.
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    EXPECT_EQ(pool_attribute(pool, cudaMemPoolAttrReservedMemCurrent), 0u);
    EXPECT_EQ(halvex_cuda::device_memory_in_use(), 0u);

    // With 2 MiB allowed, the released block of 1 MiB stays reserved: reserved memory reads 1 MiB
    // while used memory reads 0.
    std::uint64_t threshold = 2 * mib;
    ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold), cudaSuccess);
    ASSERT_EQ(cudaMallocAsync(&block, 1 * mib, nullptr), cudaSuccess);
    // Ones differ from the poison, so finding 0xff later proves that the release overwrote the old
    // contents.
    std::vector<unsigned char> ones(1 * mib, 1);
    ASSERT_EQ(cudaMemcpy(block, ones.data(), ones.size(), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(block, nullptr), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    EXPECT_EQ(pool_attribute(pool, cudaMemPoolAttrReservedMemCurrent), 1 * mib);
    EXPECT_EQ(pool_attribute(pool, cudaMemPoolAttrUsedMemCurrent), 0u);

    void* again = nullptr;
    // A request 100 bytes smaller than the kept block is still served from it, at the same
    // address.
    ASSERT_EQ(cudaMallocAsync(&again, 1 * mib - 100, nullptr), cudaSuccess);
    EXPECT_EQ(again, block) << "the kept block is reused";
    std::vector<unsigned char> back(1 * mib - 100);
    ASSERT_EQ(cudaMemcpy(back.data(), again, back.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, std::vector<unsigned char>(back.size(), 0xff)) << "released blocks are poisoned";
    ASSERT_EQ(cudaFreeAsync(again, nullptr), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);

    // Trimming to 0 gives back what the threshold would keep, and the device's own count drops to
    // 0 with it.
    ASSERT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);
    EXPECT_EQ(pool_attribute(pool, cudaMemPoolAttrReservedMemCurrent), 0u);
    EXPECT_EQ(halvex_cuda::device_memory_in_use(), 0u);
}

TEST(StreamOrderedMemory, BlockWhoseFreeIsQueuedCannotBeNamedByNewWork)
{
    // Deferred mode holds queued work back until the stream is synchronised, which keeps the free
    // pending while the calls below name the block.
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    unsigned int* block = nullptr;
    ASSERT_EQ(cudaMallocAsync(reinterpret_cast<void**>(&block), 64, nullptr), cudaSuccess);
    // Queued ahead of the free, this launch may still use the block. The same launch after the
    // free is refused when it is queued.
    ASSERT_EQ((halvex_cuda::launch<kernel_fill>(1, 16, 0, nullptr, block, 2u, 16u)), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(block, nullptr), cudaSuccess);
    EXPECT_EQ((halvex_cuda::launch<kernel_fill>(1, 16, 0, nullptr, block, 2u, 16u)), cudaErrorIllegalAddress);
    std::vector<unsigned int> host(16);
    EXPECT_EQ(cudaMemcpy(host.data(), block, 64, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeAsync(block, nullptr), cudaErrorInvalidValue) << "double free";
    // The refused calls leave no error in the stream; the fill and the single free run through.
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
}

TEST(AsyncCopy, PageableSourceIsTakenWhenQueuedPinnedSourceWhenRun)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    DeviceBuffer from_pageable(4);
    DeviceBuffer from_pinned(4);
    std::vector<unsigned int> pageable(4, 1);
    unsigned int* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&pinned), 16), cudaSuccess);
    std::fill(pinned, pinned + 4, 1u);
    ASSERT_EQ(cudaMemcpyAsync(from_pageable.get(), pageable.data(), 16, cudaMemcpyHostToDevice, stream), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(from_pinned.get(), pinned, 16, cudaMemcpyHostToDevice, stream), cudaSuccess);
    // Both sources change from 1 to 2 between queueing and running. The pageable copy still
    // delivers 1, as its bytes were taken at the call; the pinned copy delivers 2, as its memory
    // is read when the stream runs. A pinned buffer must therefore stay allocated and unchanged
    // until the stream has been synchronised.
    std::fill(pageable.begin(), pageable.end(), 2u);
    std::fill(pinned, pinned + 4, 2u);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(from_pageable.download(), std::vector<unsigned int>(4, 1));
    EXPECT_EQ(from_pinned.download(), std::vector<unsigned int>(4, 2));

    // Into pageable memory the copy is complete on return, even when deferred.
    std::vector<unsigned int> back(4, 0);
    ASSERT_EQ(cudaMemcpyAsync(back.data(), from_pinned.get(), 16, cudaMemcpyDeviceToHost, stream), cudaSuccess);
    EXPECT_EQ(back, std::vector<unsigned int>(4, 2));
    cudaFreeHost(pinned);
    cudaStreamDestroy(stream);
}

TEST(AsyncCopy, TwoDimensionalCopyKeepsThePitches)
{
    DeviceBuffer device(12);  // 3 rows of 4, of which 2 columns are copied
    std::vector<unsigned int> host = {1, 2, 3, 4, 5, 6};
    // Clears the poison first, so that the two columns the copy must not touch compare as 0.
    ASSERT_EQ(cudaMemset(device.get(), 0, 48), cudaSuccess);
    // Pitches and width are in bytes: rows lie 16 bytes apart on the device and 8 in the host
    // vector, and 8 bytes of each are copied. Host elements 3 and 4 thus land at device elements 4
    // and 5.
    ASSERT_EQ(cudaMemcpy2DAsync(device.get(), 16, host.data(), 8, 8, 3, cudaMemcpyHostToDevice, nullptr), cudaSuccess);
    EXPECT_EQ(device.download(), (std::vector<unsigned int>{1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0}));
    // A width of 12 fits the device pitch of 16 but exceeds the host pitch of 8, so rows would
    // overlap in the source.
    EXPECT_EQ(cudaMemcpy2D(device.get(), 16, host.data(), 8, 12, 3, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
}

}  // namespace
