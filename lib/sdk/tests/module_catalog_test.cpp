// What vurex_init registers for the lower libraries.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/data/types/memory_factory.hpp>

#include "vurex.h"

namespace {
TEST(ModuleCatalog, InitLetsTheMemoryFactoryMakeCudaMemory)
{
    const auto settings = std::filesystem::temp_directory_path() / ("vurex_catalog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(settings);
    ASSERT_EQ(vurex_init(settings.c_str(), 2), VUREX_STATUS_OK);
    std::filesystem::remove_all(settings);

    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    const auto memory = halvex::data::MemoryFactory::create(64, args);
    const auto expected = halvex::common::cudaUse(false) ? halvex::data::CudaOptimized : halvex::data::Host;
    EXPECT_EQ(memory->get_type(), expected);
    EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
}
}  // namespace
