#pragma once
#include <halvex/common/export.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::acquisition {
/// Registers the module "acquisition" and the calibration's preprocessor creator. Throws what the registry throws
/// (frozen, or registered already).
HALVEX_EXPORT void register_module(factory::ModuleRegistry& registry);
}  // namespace halvex::acquisition
