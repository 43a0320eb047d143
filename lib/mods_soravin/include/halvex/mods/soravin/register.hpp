#pragma once
#include <halvex/factory/fwd.hpp>  // ModuleRegistry

namespace halvex::mods::soravin {
/// Registers the module "soravin" and its camera-line module creator "SORAVIN" (VN407). Throws what the registry
/// throws.
void register_module(halvex::factory::ModuleRegistry& registry);
}  // namespace halvex::mods::soravin
