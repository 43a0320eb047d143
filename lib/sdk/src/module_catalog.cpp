// The only file that names every registered implementation.
#include <halvex/sdk/module_catalog.hpp>

#include <mutex>

#include <halvex/cuda/data/cuda_memory_provider.hpp>

namespace halvex::sdk {
void register_all_modules(common::SeamRegistry& registry)
{
    cuda::data::register_module(registry);  // first: the memory factory needs it from the start
}

void register_all_modules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = common::SeamRegistry::process();
        register_all_modules(registry);
        registry.freeze();
    });
}
}  // namespace halvex::sdk
