#include <halvex/data/types/memory_factory.hpp>

#include <cstring>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cuda_memory_provider.hpp>
#include <halvex/data/types/memory_host.hpp>

namespace halvex::data {
namespace {

bool is_cuda_type(MemoryType type)
{
    return type == CudaManaged || type == CudaOptimized;
}

// The provider for a CUDA type; none registered is a set-up fault of the program, not of the request.
const ICudaMemoryProvider* provider_for_cuda()
{
    const auto* provider = cuda_memory_provider();
    if (!provider) {
        throw common::exception_invalid_state(to_wmsg("no CUDA memory provider is installed"), 1);
    }
    return provider;
}

std::shared_ptr<IMemory> new_host_block(std::uint64_t bytes, bool zero_init)
{
    return std::make_shared<MemoryHostTyped<unsigned char>>(bytes, zero_init && bytes > 0);
}

// Decides host or CUDA as every factory function does; an unknown type with CUDA in use throws `Unknown`.
template <typename Unknown>
std::shared_ptr<IMemory> new_block(std::uint64_t bytes, const MemoryFactory::FactoryArgs& args, bool zero_init,
                                   const char* unknown_text)
{
    if (args.type == Host || !common::cudaUse(false)) {
        return new_host_block(bytes, zero_init);
    }
    if (!is_cuda_type(args.type)) {
        throw Unknown(translate(unknown_text), 1);
    }
    return provider_for_cuda()->create(args.type, bytes, args.stream, zero_init);
}

void copy_on_host(const IMemory& source, IMemory& target, std::uint64_t bytes)
{
    if (bytes > 0) {
        std::memcpy(target.get_mutable(), source.get_const(), bytes);
    }
}

constexpr const char* factory_header = "lib/utils_data/include/halvex/data/types/MemoryFactory";

}  // namespace

std::shared_ptr<IMemory> MemoryFactory::create(std::uint64_t bytes, FactoryArgs args)
{
    return new_block<common::exception_invalid_state>(bytes, args, args.zeroInit, "invalid state exception");
}

std::shared_ptr<IMemory> MemoryFactory::create_from(const void* source, std::uint64_t bytes, FactoryArgs args)
{
    auto block = new_block<common::exception_invalid_state>(bytes, args, false, "invalid state exception");
    if (bytes > 0) {
        std::memcpy(block->get_mutable(), source, bytes);
    }
    return block;
}

std::shared_ptr<IMemory> MemoryFactory::copy(const IMemory* source, FactoryArgs args)
{
    const std::uint64_t n = source->get_size();
    auto target = new_block<common::exception_not_implemented>(n, args, false, "not implemented exception");
    const MemoryType target_type = target->get_type();
    const MemoryType source_type = source->get_type();

    // Device-side copies between blocks of the same CUDA kind: the target's stream first waits for the source's
    // (so the copy never reads data still being written there), the copy is queued on the target's stream, and
    // the source's stream then waits for the target's (so later writes to the source cannot overtake the copy).
    const bool device_copy = (target_type == CudaOptimized && source_type == CudaOptimized &&
                              (source->is_on_device() || !source->is_on_host())) ||
                             (target_type == CudaManaged && source_type == CudaManaged);
    if (!device_copy) {
        copy_on_host(*source, *target, n);
        return target;
    }

    const auto* provider = provider_for_cuda();
    if (target_type == CudaOptimized) {
        void* to = target->get_mutable_device();
        cudaStream_t target_stream = target->get_cuda_stream();
        cudaStream_t source_stream = source->get_cuda_stream();
        const void* from = source->get_const_device();
        provider->wait_for_stream(target_stream, source_stream);
        common::cuda::cudaAssert(cudaMemcpyAsync(to, from, n, cudaMemcpyDeviceToDevice, target_stream), factory_header,
                                 170, false);
        provider->wait_for_stream(source_stream, target_stream);
    } else {
        cudaStream_t target_stream = target->get_cuda_stream();
        cudaStream_t source_stream = source->get_cuda_stream();
        provider->wait_for_stream(target_stream, source_stream);
        common::cuda::cudaAssert(
            cudaMemcpyAsync(target->get_mutable(), source->get_const(), n, cudaMemcpyHostToHost, target_stream),
            factory_header, 178, false);
        provider->wait_for_stream(source_stream, target_stream);
    }
    return target;
}

}  // namespace halvex::data
