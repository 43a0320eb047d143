/*
 * Checks that a registry accepts product creators while open, where the last one given for a key
 * wins, and refuses further changes once frozen. Results are looked up through HostFactory and
 * preprocessor_creator, which take no registry argument, so what is registered here is visible
 * outside the registry object. A repeated module name or a second preprocessor creator is refused
 * even before freezing.
 */
#include <halvex/factory/module_registry.hpp>

#include <memory>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/seam_registry.hpp>

#include "factory_test_support.hpp"

namespace {
using halvex::mods::HostFactory;
using halvex::mods::IProduct;

TEST(ModuleRegistry, ProductKeysAreReplacedWhileOpenAndRefusedOnceFrozen)
{
    halvex::common::SeamRegistry seams;
    halvex::factory::ModuleRegistry registry(seams);
    registry.add_module("test_module");
    EXPECT_THROW(registry.add_module("test_module"), halvex::common::exception_invalid_argument);

    registry.add_product("RegistryProduct", [](const pugi::xml_node&) { return std::shared_ptr<IProduct>(); });
    registry.add_product("RegistryProduct", &halvex::test::make_test_product);
    const auto* creator = HostFactory<IProduct>::find("RegistryProduct");
    ASSERT_NE(creator, nullptr);
    EXPECT_NE((*creator)(pugi::xml_node()), nullptr);  // the second creator

    registry.freeze();
    // The null creator still gives the frozen error, so the state is what gets reported here. The
    // lookups at the end show that the refused calls neither added a key nor disturbed the
    // existing one.
    EXPECT_THROW(registry.add_product("RegistryProduct", nullptr), halvex::common::exception_invalid_state);
    EXPECT_THROW(registry.add_product("Late", &halvex::test::make_test_product),
                 halvex::common::exception_invalid_state);
    EXPECT_THROW(registry.add_device("LateDevice", &halvex::test::make_stand_in_device),
                 halvex::common::exception_invalid_state);
    EXPECT_THROW(registry.set_preprocessor_creator(nullptr), halvex::common::exception_invalid_state);
    EXPECT_EQ(HostFactory<IProduct>::find("Late"), nullptr);
    EXPECT_NE((*HostFactory<IProduct>::find("RegistryProduct"))(pugi::xml_node()), nullptr);
}

TEST(ModuleRegistry, PreprocessorCreatorIsInstalledOnce)
{
    auto registry = halvex::factory::ModuleRegistry::process();
    // Holds only if nothing earlier in this process installed a creator, so another test that
    // installs one would make the result depend on test order.
    EXPECT_EQ(halvex::factory::preprocessor_creator(), nullptr);
    // The creator is never run here, only its presence is tested, so returning null is enough.
    registry.set_preprocessor_creator([](const pugi::xml_node&) { return nullptr; });
    EXPECT_NE(halvex::factory::preprocessor_creator(), nullptr);
    EXPECT_THROW(registry.set_preprocessor_creator([](const pugi::xml_node&) { return nullptr; }),
                 halvex::common::exception_invalid_argument);
}
}  // namespace
