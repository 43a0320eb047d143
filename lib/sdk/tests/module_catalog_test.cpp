// What vurex_init registers for the lower libraries.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/data/types/generic_data_helper.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/host_factory.hpp>
#include <halvex/mods/product.hpp>

#include "test_calibrations.hpp"
#include "vurex.h"
#include <halvex/data/types/product_data.hpp>
#include <halvex/test/recording_sink.hpp>

namespace {
// Initialises the library with an empty settings directory of its own.
void init_library()
{
    // The process id in the name keeps test processes that run at once apart. A second call in the
    // same process builds the same path again, which works because the directory is removed at the
    // end.
    const auto settings = std::filesystem::temp_directory_path() / ("vurex_catalog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(settings);
    // ASSERT_EQ returns from the enclosing function, so this helper has to return void.
    ASSERT_EQ(vurex_init(settings.c_str(), 4), VUREX_STATUS_OK);
    std::filesystem::remove_all(settings);
}

TEST(ModuleCatalog, InitLetsTheMemoryFactoryMakeCudaMemory)
{
    init_library();

    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    const auto memory = halvex::data::MemoryFactory::create(64, args);
    // The expectation follows the machine: where cudaUse(false) holds, the requested type must
    // come back, otherwise the factory must fall back to Host memory. The test therefore runs with
    // or without a usable GPU.
    const auto expected = halvex::common::cudaUse(false) ? halvex::data::CudaOptimized : halvex::data::Host;
    EXPECT_EQ(memory->get_type(), expected);
    EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
}

// A module missing from the catalogue would silently not exist; one listed twice would fail init.
TEST(ModuleCatalog, InitRegistersEveryModuleOnceAndFreezesTheRegistry)
{
    // The sink has to exist before the first init, because the announcements counted below are
    // made while the modules register.
    halvex::test::scoped_recording_sink sink;
    init_library();
    // A second init without a shutdown in between must succeed and register nothing again; the
    // counts of 1 below would otherwise be 2.
    init_library();
    auto& registry = halvex::common::SeamRegistry::process();
    // Comparing whole vectors checks the order as well as the names, so a module added to the
    // catalogue needs its entry here at the same position.
    EXPECT_EQ(registry.modules(), (std::vector<std::string>{"cuda_memory", "cuda_computation", "acquisition", "delvane",
                                                            "ketrane", "soravin", "devices"}));
    EXPECT_NE(halvex::mods::HostFactory<halvex::mods::IProduct>::find("SIMPRODUCT"), nullptr);
    EXPECT_NE(halvex::mods::HostFactory<halvex::mods::IProduct>::find("SORAVIN"), nullptr);
    EXPECT_NE(halvex::mods::HostFactory<halvex::mods::IProduct>::find("KX407"), nullptr);
    EXPECT_NE(halvex::mods::HostFactory<halvex::mods::IProduct>::find("Delvane1"), nullptr);
    EXPECT_NE(halvex::mods::HostFactory<halvex::mods::IDevice>::find("SimCam"), nullptr);
    EXPECT_NE(halvex::factory::preprocessor_creator(), nullptr);
    EXPECT_NE(registry.find<halvex::computation::GpuAverager>(), nullptr);
    const auto texts = sink.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "announce MODS_PRODUCT_SIMPRODUCT (SIMPRODUCT)"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "announce MODS_PRODUCT_KX407 (KX407)"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "announce MODS_PRODUCT_DELVANE1 (Delvane1)"), 1);
    // The announcement shows a display name in brackets, while the lookup above uses the key
    // "SimCam".
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "announce MODS_DEVICE_SIMCAM (Simulated Device)"), 1);
    EXPECT_TRUE(registry.frozen());
    EXPECT_THROW(registry.add_module("late"), halvex::common::exception_invalid_state);
    EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
}
// The sample Delvane calibration's product node names "Delvane1": init makes it creatable.
TEST(ModuleCatalog, SampleDelvaneCalibrationMakesItsModule)
{
    init_library();
    const auto directory = std::filesystem::path(halvex::test::calibrations::delvane_sample_dir);
    std::ifstream in(directory / "init.xml");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A stream that failed to open yields an empty string, so a missing sample stops here and not
    // as a parse error further down.
    ASSERT_FALSE(text.empty());
    halvex::factory::Calibration calibration(text, text, "delvane1-synth", directory, false, std::nullopt,
                                             std::nullopt);
    const auto product = calibration.get_product();
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->get_ProductData()->display_name(), "Delvane1 Synthetic");
    // typeid applied to a reference to a polymorphic class gives the type of the actual object,
    // not IProduct.
    const halvex::mods::IProduct& module = *product;
    // Mangled names on GCC and Clang put the length before each part: Delvane1 has 8 characters,
    // so the class inside namespace delvane contains "delvane8Delvane1".
    EXPECT_NE(std::string(typeid(module).name()).find("delvane8Delvane1"), std::string::npos) << typeid(module).name();
    EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
}
}  // namespace
