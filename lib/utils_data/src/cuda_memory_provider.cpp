#include <halvex/data/types/cuda_memory_provider.hpp>

#include <mutex>

namespace halvex::data {
namespace {
std::mutex provider_mutex;                                 // guards provider
std::shared_ptr<const ICudaMemoryProvider> provider;  // installed by the GPU memory library
}  // namespace

void set_cuda_memory_provider(std::shared_ptr<const ICudaMemoryProvider> new_provider)
{
    std::scoped_lock lock(provider_mutex);
    provider = std::move(new_provider);
}

std::shared_ptr<const ICudaMemoryProvider> cuda_memory_provider()
{
    std::scoped_lock lock(provider_mutex);
    return provider;
}

}  // namespace halvex::data
