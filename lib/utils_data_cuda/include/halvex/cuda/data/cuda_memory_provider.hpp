#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/cuda_memory_provider.hpp>

namespace halvex::cuda::data {
/// The provider through which MemoryFactory makes MemoryCudaManaged and MemoryCudaOptimized blocks and orders
/// streams. Thread-safe.
HALVEX_EXPORT std::shared_ptr<const halvex::data::ICudaMemoryProvider> make_cuda_memory_provider();
/// Installs that provider for MemoryFactory. Called once at start-up, before any worker thread exists.
HALVEX_EXPORT void register_cuda_memory_provider();
}  // namespace halvex::cuda::data
