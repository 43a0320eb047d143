/*
 * Adds the module "soravin" to the given registry and ties the product name "SORAVIN" to the
 * function VN407::generate.
 */
#include <halvex/mods/soravin/register.hpp>

#include <halvex/common/log.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/soravin/vn407.hpp>

namespace halvex::mods::soravin {
void register_module(halvex::factory::ModuleRegistry& registry)
{
    registry.add_module("soravin");
    log_debug("announce MODS_PRODUCT_SORAVIN (SORAVIN)");
    registry.add_product("SORAVIN", &VN407::generate);
}
}  // namespace halvex::mods::soravin
