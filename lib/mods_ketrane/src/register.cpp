/*
 * Announces the "ketrane" module to the registry and then adds the generate functions of its two
 * products under the keys "SIMPRODUCT" and "KX407".
 */
#include <halvex/mods/ketrane/register.hpp>

#include <halvex/common/log.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/ketrane/kx407.hpp>
#include <halvex/mods/simproduct/simproduct.hpp>

namespace halvex::mods::ketrane {
void register_module(halvex::factory::ModuleRegistry& registry)
{
    registry.add_module("ketrane");
    log_debug("announce MODS_PRODUCT_SIMPRODUCT (SIMPRODUCT)");
    registry.add_product("SIMPRODUCT", &simproduct::Simproduct::generate);
    log_debug("announce MODS_PRODUCT_KX407 (KX407)");
    registry.add_product("KX407", &KX407::generate);
}
}  // namespace halvex::mods::ketrane
