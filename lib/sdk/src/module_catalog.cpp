// The only file that names every registered implementation.
#include "module_catalog.hpp"

#include <mutex>

#include <halvex/cuda/data/cuda_memory_provider.hpp>

namespace halvex::sdk {
void register_all_modules()
{
    static std::once_flag once;
    std::call_once(once, [] { cuda::data::register_cuda_memory_provider(); });
}
}  // namespace halvex::sdk
