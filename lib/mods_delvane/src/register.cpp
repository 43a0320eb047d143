/*
 * Announces the delvane module to the given registry, then adds the product name "Delvane1"
 * together with Delvane1::generate as its entry point.
 */
#include <halvex/mods/delvane/register.hpp>

#include <halvex/common/log.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

namespace halvex::mods::delvane {
void register_module(halvex::factory::ModuleRegistry& registry)
{
    registry.add_module("delvane");
    log_debug("announce MODS_PRODUCT_DELVANE1 (Delvane1)");
    registry.add_product("Delvane1", &Delvane1::generate);
}
}  // namespace halvex::mods::delvane
