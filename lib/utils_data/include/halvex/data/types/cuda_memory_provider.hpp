#pragma once
// The seam through which MemoryFactory makes CUDA memories without linking the GPU memory library.

#include <cstdint>
#include <memory>
#include <optional>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/types/memory.hpp>

namespace halvex::data {

/// Makes the CUDA memories (MemoryCudaManaged, MemoryCudaOptimized) for MemoryFactory and orders streams through
/// the process-wide event pool. Implemented by utils_data_cuda. Implementations are thread-safe.
class HALVEX_EXPORT ICudaMemoryProvider {
public:
    virtual ~ICudaMemoryProvider() = default;

    /// A new block of `bytes` bytes of `type` (CudaManaged or CudaOptimized), on `stream` when given (else the
    /// block takes one from the stream pools), zero-filled when `zero_init` is set.
    virtual std::shared_ptr<IMemory> create(MemoryType type, std::uint64_t bytes, std::optional<cudaStream_t> stream,
                                            bool zero_init) const = 0;
    /// Makes `waiting` wait for the work queued on `other` so far without blocking the host; nothing when they
    /// are the same stream. Throws exception_cuda_general_failure when the record or the wait fails.
    virtual void wait_for_stream(cudaStream_t waiting, cudaStream_t other) const = 0;
};

/// The provider MemoryFactory uses for CUDA types: the one registered in the process's seam registry (by the
/// library's init, or by a program that uses the core without it), or null when none is. It lives as long as the
/// process and is never replaced. Lock-free once the registry is frozen.
HALVEX_EXPORT const ICudaMemoryProvider* cuda_memory_provider();

}  // namespace halvex::data
