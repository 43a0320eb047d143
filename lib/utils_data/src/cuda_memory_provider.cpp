/*
 * Fetches the CUDA memory provider from the process-wide registry, anew on each call.
 */
#include <halvex/data/types/cuda_memory_provider.hpp>

#include <halvex/common/seam_registry.hpp>

namespace halvex::data {
const ICudaMemoryProvider* cuda_memory_provider()
{
    return common::SeamRegistry::process().find<ICudaMemoryProvider>();
}
}  // namespace halvex::data
