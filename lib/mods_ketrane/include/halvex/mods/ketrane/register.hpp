#pragma once
#include <halvex/factory/fwd.hpp>  // ModuleRegistry

namespace halvex::mods::ketrane {
/// Registers the module "ketrane" and its camera-line module creators ("KX407" and "SIMPRODUCT", the simulated
/// product). Throws what the registry throws.
void register_module(halvex::factory::ModuleRegistry& registry);
}  // namespace halvex::mods::ketrane
