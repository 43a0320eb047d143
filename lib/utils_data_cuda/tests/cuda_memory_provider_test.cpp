/*
 * Tests the link between the general memory factory and the CUDA memories: a registered provider
 * makes the two CUDA kinds, and the factory turns to it when CUDA is in use. Cases that need the
 * GPU route share a fixture. The two plain tests stay outside it because they also deal with the
 * host route.
 */
#include <halvex/cuda/data/cuda_memory_provider.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>
#include <halvex/data/types/memory_factory.hpp>

#include "gpu_test_support.hpp"

namespace {
using halvex::data::MemoryType;

class CudaMemoryProvider : public halvex::cuda::data::testing::GpuRoute {};

TEST_F(CudaMemoryProvider, MakesTheTwoCudaMemoriesAndRefusesOtherTypes)
{
    halvex::cuda::data::register_cuda_memory_provider();
    const auto provider = halvex::data::cuda_memory_provider();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->create(halvex::data::CudaOptimized, 10, std::nullopt, false)->get_type(),
              halvex::data::CudaOptimized);
    EXPECT_EQ(provider->create(halvex::data::CudaManaged, 10, std::nullopt, false)->get_type(),
              halvex::data::CudaManaged);
    // For Host as for the cast value, the provider must throw rather than return null or pick
    // another kind.
    EXPECT_THROW(provider->create(halvex::data::Host, 10, std::nullopt, false),
                 halvex::common::exception_invalid_state);
    EXPECT_THROW(provider->create(static_cast<MemoryType>(5), 10, std::nullopt, false),
                 halvex::common::exception_invalid_state);
}

TEST_F(CudaMemoryProvider, ZeroFillRequestReachesTheMemory)
{
    const auto memory = halvex::cuda::data::make_cuda_memory_provider()->create(halvex::data::CudaOptimized, 64,
                                                                                std::nullopt, true);
    // The host side is asked for first, so the fill requested at creation is carried out on the
    // host block as it is taken.
    const auto* data = static_cast<const unsigned char*>(memory->get_const());
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(data[i], 0);
    }
}

TEST(MemoryFactoryWithCudaMemories, GivesCudaMemoryExactlyOnTheGpuRoute)
{
    halvex::cuda::data::register_cuda_memory_provider();
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    args.zeroInit = true;
    const auto memory = halvex::data::MemoryFactory::create(100, args);
    // The request names CudaOptimized either way; without CUDA in use the factory falls back to
    // Host, and the zero fill must hold there too.
    EXPECT_EQ(memory->get_type(), halvex::common::cudaUse(false) ? halvex::data::CudaOptimized : halvex::data::Host);
    const auto* data = static_cast<const std::uint8_t*>(memory->get_const());
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 100), std::vector<std::uint8_t>(100, 0));
}

TEST_F(CudaMemoryProvider, FactoryDeviceCopyRunsAfterTheSourcesPendingWork)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    halvex::cuda::data::register_cuda_memory_provider();
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    const auto source = halvex::data::MemoryFactory::create(300, args);
    // The test queues this fill itself, so the source has no record of it; the copy has to order
    // itself behind the source's stream.
    halvex::cuda::data::testing::fill(source->get_mutable_device(), 300, 9, source->get_cuda_stream());  // queued
    const auto copy = halvex::data::MemoryFactory::copy(source.get(), args);
    // On a shared stream the order would come for free and the check below would prove nothing.
    ASSERT_NE(copy->get_cuda_stream(), source->get_cuda_stream());
    const auto* data = static_cast<const std::uint8_t*>(copy->get_const());
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 300), std::vector<std::uint8_t>(300, 9));
}

TEST(CudaMemoriesOnTheHostRoute, FailCleanlyWithoutDevice)
{
    if (halvex::common::cudaAvailable()) {
        GTEST_SKIP() << "GPU route";
    }
    // Construction takes no block and so works without a device. Both calls below need a device
    // block, and that is where they throw.
    halvex::cuda::data::MemoryCudaOptimized memory(32, std::nullopt, false);
    EXPECT_THROW((void)memory.get_cuda_stream(), halvex::common::exception_base);
    EXPECT_THROW((void)memory.get_const_device(), halvex::common::exception_base);
}
}  // namespace
