// The only file that names every registered implementation.
#include <halvex/sdk/module_catalog.hpp>

#include <mutex>

#include <halvex/acquisition/register.hpp>
#include <halvex/cuda/computation/average.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/delvane/register.hpp>
#include <halvex/mods/device_factory.hpp>
#include <halvex/mods/ketrane/register.hpp>
#include <halvex/mods/soravin/register.hpp>

namespace halvex::sdk {
// Fills a module registry with the CUDA, acquisition and camera-line implementations, then hands
// it to the device factory. The overload without arguments does this for the process registry and
// freezes it afterwards.
void register_all_modules(factory::ModuleRegistry& registry)
{
    cuda::data::register_module(registry.seams());  // first: the memory factory needs it from the start
    cuda::computation::register_module(registry.seams());
    acquisition::register_module(registry);
    mods::delvane::register_module(registry);
    mods::ketrane::register_module(registry);
    mods::soravin::register_module(registry);
    mods::device_factory::getInstance(registry);
}

void register_all_modules()
{
    static std::once_flag once;
    // Concurrent callers wait until the running call finishes. If a registration throws, the flag
    // stays unset and the next call tries again.
    std::call_once(once, [] {
        auto registry = factory::ModuleRegistry::process();
        register_all_modules(registry);
        registry.freeze();
    });
}
}  // namespace halvex::sdk
