/*
 * Drives MemoryFactory's create, create_from and copy through host, managed and optimized memory,
 * and checks the type, size, contents and independence of the blocks. The same tests run with or
 * without a device, so expectations go through expected_type and gpu_route instead of naming one
 * outcome. Results are compared through host_bytes, which drains a managed block's stream before
 * reading host memory. The last tests cover ordering between two streams and use from several
 * threads.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/data/types/memory_host.hpp>

#include "test_support.hpp"

namespace halvex::data {
namespace {

using testing::args_for;
using testing::expected_type;
using testing::gpu_route;

// Counts up from 1 and wraps after 255: for n = 300, byte 254 is 255, byte 255 is 0 and byte 256
// is 1 again. The nonzero first byte lets tests tell copied data from zeros and overwrite byte 0
// visibly.
std::vector<unsigned char> ramp(std::size_t n)
{
    std::vector<unsigned char> bytes(n);
    std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(1));
    return bytes;
}

/// The block's bytes as the host sees them once the work queued on a managed block's stream (a copy) has run: the
/// managed accessors do not wait, their callers order host access.
std::vector<unsigned char> host_bytes(const IMemory& memory)
{
    if (memory.get_type() == CudaManaged) {
        // EXPECT_EQ, because the fatal ASSERT_ macros return without a value and do not compile in
        // a function that returns a vector.
        EXPECT_EQ(cudaStreamSynchronize(memory.get_cuda_stream()), cudaSuccess);
    }
    const auto* p = static_cast<const unsigned char*>(memory.get_const());
    return {p, p + memory.get_size()};
}

TEST(MemoryFactory, CreateGivesTheRequestedTypeOnThisRoute)
{
    for (MemoryType type : {Host, CudaManaged, CudaOptimized}) {
        auto block = MemoryFactory::create(64, args_for(type));
        EXPECT_EQ(block->get_type(), expected_type(type)) << type;
        EXPECT_EQ(block->get_size(), 64U);
    }
}

TEST(MemoryFactory, ZeroInitFillsEveryType)
{
    for (MemoryType type : {Host, CudaManaged, CudaOptimized}) {
        auto block = MemoryFactory::create(1000, args_for(type, true));
        EXPECT_EQ(host_bytes(*block), std::vector<unsigned char>(1000, 0)) << type;
    }
}

TEST(MemoryFactory, EmptyZeroFilledBlockIsEmptyHostBlock)
{
    auto block = MemoryFactory::create(0, args_for(Host, true));
    EXPECT_EQ(block->get_size(), 0U);
    EXPECT_EQ(block->get_type(), Host);
}

TEST(MemoryFactory, UnknownTypeIsHostWithoutCudaAndRefusedWithIt)
{
    const auto unknown = args_for(static_cast<MemoryType>(5));
    const auto source = MemoryFactory::create(8, args_for(Host));
    // With a device, create and create_from report an unknown type as an invalid state, while copy
    // reports it as not implemented. Without one, the same type gives a host block.
    if (gpu_route()) {
        EXPECT_THROW_MESSAGE(MemoryFactory::create(8, unknown), common::exception_invalid_state,
                             "invalid state exception");
        EXPECT_THROW_MESSAGE(MemoryFactory::create_from(source->get_const(), 8, unknown),
                             common::exception_invalid_state, "invalid state exception");
        EXPECT_THROW_MESSAGE(MemoryFactory::copy(source.get(), unknown), common::exception_not_implemented,
                             "not implemented exception");
    } else {
        EXPECT_EQ(MemoryFactory::create(8, unknown)->get_type(), Host);
        EXPECT_EQ(MemoryFactory::copy(source.get(), unknown)->get_type(), Host);
    }
}

TEST(MemoryFactory, CreateFromCopiesExactlyTheSourceBytesEvenWhenZeroFillIsAsked)
{
    const auto source = ramp(300);
    for (MemoryType type : {Host, CudaManaged, CudaOptimized}) {
        // The zero-fill flag is set although a source is given: a fill that ran after the copy
        // would wipe the ramp and fail the comparison below.
        auto block = MemoryFactory::create_from(source.data(), source.size(), args_for(type, true));
        EXPECT_EQ(block->get_type(), expected_type(type));
        EXPECT_EQ(host_bytes(*block), source) << type;
    }
}

TEST(MemoryFactory, CopyOfWrappedMemoryOwnsItsBytes)
{
    auto wrapped_bytes = ramp(16);
    MemoryHostNoOwnership wrapped(wrapped_bytes.data(), wrapped_bytes.size());
    auto copy = MemoryFactory::copy(&wrapped, args_for(Host));
    ASSERT_NE(dynamic_cast<MemoryHostTyped<unsigned char>*>(copy.get()), nullptr);
    EXPECT_EQ(host_bytes(*copy), wrapped_bytes);
    // Writing 200 into the copy must leave the vector's first byte at the 1 that ramp put there;
    // shared storage would show 200.
    static_cast<unsigned char*>(copy->get_mutable())[0] = 200;
    EXPECT_EQ(wrapped_bytes[0], 1);
}

TEST(MemoryFactory, HostBlocksHaveNoDeviceSide)
{
    std::vector<unsigned char> outside(4);
    const std::shared_ptr<IMemory> blocks[] = {MemoryFactory::create(4, args_for(Host)),
                                               std::make_shared<MemoryHostNoOwnership>(outside.data(), 4)};
    for (const auto& block : blocks) {
        EXPECT_THROW(block->get_const_device(), common::exception_implementation_error);
        EXPECT_THROW(block->get_mutable_device(), common::exception_implementation_error);
        EXPECT_THROW(block->get_cuda_stream(), common::exception_implementation_error);
        // On a host block synchronize and freeGpu must change nothing: the data pointer taken
        // before them has to be the same afterwards, even with true passed to both.
        const void* before = block->get_const();
        block->synchronize(true);
        block->freeGpu(true);
        EXPECT_EQ(block->get_const(), before);
        EXPECT_TRUE(block->is_on_host());
        EXPECT_FALSE(block->is_on_device());
    }
    EXPECT_THROW_MESSAGE(blocks[0]->get_const_device(), common::exception_implementation_error,
                         "MemoryHostTyped has no device pointer to get!");
    EXPECT_THROW_MESSAGE(blocks[1]->get_mutable_device(), common::exception_implementation_error,
                         "MemoryHostNoOwnership has no device pointer to get!");
}

// Every pair of memory types, with the source's newest data on its host side and on its device side.
const char* type_name(MemoryType type);

struct CopyCase {
    MemoryType from;
    MemoryType to;
    bool source_on_device;
    friend void PrintTo(const CopyCase& row, std::ostream* out)
    {
        *out << type_name(row.from) << " to " << type_name(row.to) << (row.source_on_device ? " from device" : "");
    }
};

class MemoryFactoryCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(MemoryFactoryCopy, KeepsTheBytesAndLeavesTheSourceAlone)
{
    const CopyCase row = GetParam();
    if (row.source_on_device && !gpu_route()) {
        GTEST_SKIP() << "no device side on the host route";
    }
    const auto bytes = ramp(4096);
    auto source = MemoryFactory::create(bytes.size(), args_for(row.from));
    if (row.source_on_device && source->get_type() != Host) {
        // Write the newest data on the device side.
        ASSERT_EQ(cudaMemcpy(source->get_mutable_device(), bytes.data(), bytes.size(), cudaMemcpyHostToDevice),
                  cudaSuccess);
    } else {
        std::memcpy(source->get_mutable(), bytes.data(), bytes.size());
    }
    auto copy = MemoryFactory::copy(source.get(), args_for(row.to));
    EXPECT_EQ(copy->get_type(), expected_type(row.to));
    EXPECT_EQ(copy->get_size(), bytes.size());
    EXPECT_EQ(host_bytes(*copy), bytes);
    // host_bytes has already waited for a managed copy's stream, so this host write cannot race
    // the queued copy. Byte 0 goes from 1 to 0, and the source comparison below fails if both
    // blocks share storage.
    static_cast<unsigned char*>(copy->get_mutable())[0] = 0;
    EXPECT_EQ(host_bytes(*source), bytes);
}

// Gives fifteen rows: nine type pairs with host-side data, plus six with device-side data, because
// a Host source has no device side.
std::vector<CopyCase> copy_cases()
{
    std::vector<CopyCase> rows;
    for (MemoryType from : {Host, CudaManaged, CudaOptimized}) {
        for (MemoryType to : {Host, CudaManaged, CudaOptimized}) {
            rows.push_back({from, to, false});
            if (from != Host) {
                rows.push_back({from, to, true});
            }
        }
    }
    return rows;
}

const char* type_name(MemoryType type)
{
    switch (type) {
    case Host: return "host";
    case CudaManaged: return "managed";
    case CudaOptimized: return "optimized";
    }
    return "unknown";
}

// GoogleTest requires unique names made of letters, digits and underscores. Joining both types and
// the side gives that, for example optimized_to_host_from_device.
INSTANTIATE_TEST_SUITE_P(AllPairs, MemoryFactoryCopy, ::testing::ValuesIn(copy_cases()), [](const auto& info) {
    return std::string(type_name(info.param.from)) + "_to_" + type_name(info.param.to) +
           (info.param.source_on_device ? "_from_device" : "_from_host");
});

// The copy must wait for work still queued on the source's stream: in deferred mode queued work runs only when
// something orders against it, so a copy without that wait reads the bytes from before the write.
TEST(MemoryFactory, DeviceCopyWaitsForTheSourcesStream)
{
    if (!gpu_route()) {
        GTEST_SKIP() << "streams exist on the GPU route only";
    }
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    for (MemoryType type : {CudaOptimized, CudaManaged}) {
        cudaStream_t source_stream = nullptr;
        cudaStream_t target_stream = nullptr;
        ASSERT_EQ(cudaStreamCreate(&source_stream), cudaSuccess);
        ASSERT_EQ(cudaStreamCreate(&target_stream), cudaSuccess);
        // The source starts as zeros and the memset queued below writes 7, so a copy taken too
        // early shows up as 0 where 7 is expected.
        MemoryFactory::FactoryArgs source_args = args_for(type, true);
        source_args.stream = source_stream;
        auto source = MemoryFactory::create(256, source_args);
        void* device = source->get_mutable_device();
        ASSERT_EQ(cudaMemsetAsync(device, 7, 256, source_stream), cudaSuccess);

        MemoryFactory::FactoryArgs target_args = args_for(type);
        target_args.stream = target_stream;
        auto copy = MemoryFactory::copy(source.get(), target_args);
        // Only the target's stream is waited for here; the ordering against source_stream has to
        // come from copy itself.
        ASSERT_EQ(cudaStreamSynchronize(target_stream), cudaSuccess);
        EXPECT_EQ(host_bytes(*copy), std::vector<unsigned char>(256, 7)) << type_name(type);
        // Both blocks were given these streams, so they are released first; source_stream is then
        // drained before it is destroyed.
        copy.reset();
        source.reset();
        ASSERT_EQ(cudaStreamSynchronize(source_stream), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(source_stream), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(target_stream), cudaSuccess);
    }
}

// The factory is used from many threads at once (acquisition, processing, export); each thread's blocks must hold
// exactly its own bytes.
TEST(MemoryFactory, ThreadsCreateAndCopyAtTheSameTime)
{
    constexpr int thread_count = 6;
    constexpr int rounds = 20;
    // One int per thread: each thread writes its own element, so no lock is needed, and the vector
    // is not resized while they run.
    std::vector<int> failures(thread_count, 0);
    {
        // The enclosing scope makes the jthreads join at its closing brace, so the failure counts
        // are read only after every thread has ended.
        std::vector<std::jthread> threads;
        for (int t = 0; t < thread_count; ++t) {
            threads.emplace_back([t, &failures] {
                const MemoryType types[] = {Host, CudaManaged, CudaOptimized};
                // Fill values run from 1 to 6, so bytes from another thread's block or from a
                // zero-filled one are recognised.
                const std::vector<unsigned char> bytes(512, static_cast<unsigned char>(t + 1));
                for (int round = 0; round < rounds; ++round) {
                    try {
                        auto block = MemoryFactory::create_from(bytes.data(), bytes.size(), args_for(types[round % 3]));
                        // The offset t varies the target type: thread 0 copies each type to
                        // itself, thread 1 copies Host to CudaManaged in round 0, and together the
                        // threads cover all nine pairs.
                        auto copy = MemoryFactory::copy(block.get(), args_for(types[(round + t) % 3]));
                        failures[t] += host_bytes(*copy) != bytes ? 1 : 0;
                    } catch (...) {  // the test thread's entry: a failure is counted, never thrown past it
                        ++failures[t];
                    }
                }
            });
        }
    }
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

}  // namespace
}  // namespace halvex::data
