/*
 * Connects the core's memory factory to the CUDA block types: a provider without state turns a
 * memory type into a managed or an optimized block and hands stream ordering on to
 * MemoryCudaOptimized. Registration places it in a registry, either the caller's or the
 * process-wide one.
 */
#include <halvex/cuda/data/cuda_memory_provider.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/data/memory_cuda_managed.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

namespace halvex::cuda::data {
namespace {
class Provider final : public halvex::data::ICudaMemoryProvider {
public:
    std::shared_ptr<halvex::data::IMemory> create(halvex::data::MemoryType type, std::uint64_t bytes,
                                                  std::optional<cudaStream_t> stream, bool zero_init) const override
    {
        switch (type) {
        case halvex::data::CudaManaged: return std::make_shared<MemoryCudaManaged>(bytes, stream, zero_init);
        case halvex::data::CudaOptimized: return std::make_shared<MemoryCudaOptimized>(bytes, stream, zero_init);
        // Other memory types are refused with an exception, so a caller never receives an empty
        // pointer.
        default: throw common::exception_invalid_state(translate("invalid state exception"), 1);
        }
    }

    void wait_for_stream(cudaStream_t waiting, cudaStream_t other) const override
    {
        MemoryCudaOptimized::wait_for_stream(waiting, other);
    }
};
}  // namespace

std::shared_ptr<const halvex::data::ICudaMemoryProvider> make_cuda_memory_provider()
{
    return std::make_shared<const Provider>();
}

void register_module(common::SeamRegistry& registry)
{
    registry.add_module("cuda_memory");
    registry.provide("CUDA memory provider", make_cuda_memory_provider());
}

void register_cuda_memory_provider()
{
    auto& registry = common::SeamRegistry::process();
    // Makes a repeated call harmless, as registering twice would throw. Lookup and registration
    // are separate steps, which is why no other thread may be running.
    if (registry.find<halvex::data::ICudaMemoryProvider>() == nullptr) {
        register_module(registry);
    }
}
}  // namespace halvex::cuda::data
