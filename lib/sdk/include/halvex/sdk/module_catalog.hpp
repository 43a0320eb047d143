#pragma once
#include <halvex/common/export.hpp>
#include <halvex/factory/fwd.hpp>  // ModuleRegistry

namespace halvex::sdk {
/// Registers every implementation that lower libraries reach through a seam (the CUDA memories of the memory
/// factory, the camera-line modules, the device drivers) into `registry`. Throws what the registry throws.
HALVEX_EXPORT void register_all_modules(factory::ModuleRegistry& registry);

/// Fills the process's registry once with register_all_modules and freezes it. The library's init calls it;
/// programs and tests that use the core without that init call it themselves, before any worker thread exists.
/// Later calls do nothing. Throws what the registration throws; a failed call may be repeated.
HALVEX_EXPORT void register_all_modules();
}  // namespace halvex::sdk
