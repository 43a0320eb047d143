#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/data/types/cuda_memory_provider.hpp>

namespace halvex::cuda::data {
/// The provider through which MemoryFactory makes MemoryCudaManaged and MemoryCudaOptimized blocks and orders
/// streams. Thread-safe.
HALVEX_EXPORT std::shared_ptr<const halvex::data::ICudaMemoryProvider> make_cuda_memory_provider();
/// Registers the module "cuda_memory" and that provider for MemoryFactory. Throws what the registry throws
/// (frozen, or registered already).
HALVEX_EXPORT void register_module(common::SeamRegistry& registry);
/// For programs that use the core without the library's init (test programs): registers the provider in the
/// process's registry unless one is there already. Start-up only, before any worker thread exists.
HALVEX_EXPORT void register_cuda_memory_provider();
}  // namespace halvex::cuda::data
