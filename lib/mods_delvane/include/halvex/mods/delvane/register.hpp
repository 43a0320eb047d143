#pragma once
#include <halvex/factory/fwd.hpp>  // ModuleRegistry

namespace halvex::mods::delvane {
/// Registers the module "delvane" and its camera-line module creator "Delvane1". Throws what the registry throws.
void register_module(halvex::factory::ModuleRegistry& registry);
}  // namespace halvex::mods::delvane
