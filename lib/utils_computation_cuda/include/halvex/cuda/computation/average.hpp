#pragma once
#include <memory>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace halvex::cuda::computation {
/// Queues the element-wise mean of `inputs` (CudaOptimized, equal sizes) into `result` on the device and returns
/// without waiting; a later host access to `result` waits for it. Integers are summed in float and rounded to
/// nearest, ties to even. The inputs' streams wait for the work before they may release their device memory.
/// Throws exception_implementation_error for double, exception_cuda_general_failure when the runtime fails.
template <typename T, typename R = T>
HALVEX_EXPORT void averageGenericDatasCUDA(std::vector<std::shared_ptr<halvex::data::GenericData<T>>> inputs,
                                           std::shared_ptr<halvex::data::GenericData<R>> result);

/// Registers the module "cuda_computation" and the GPU mean for GenericDataHelper's average. Throws what the
/// registry throws (frozen, or registered already).
HALVEX_EXPORT void register_module(common::SeamRegistry& registry);
/// For programs that use the core without the library's init (test programs): registers the GPU mean in the
/// process's registry unless it is there already. Start-up only.
HALVEX_EXPORT void register_gpu_averaging();
}  // namespace halvex::cuda::computation
