#pragma once
// MemoryFactory: the one place where memory blocks are made.

#include <cstdint>
#include <memory>
#include <optional>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/types/memory.hpp>

namespace halvex::data {

/// Makes host and CUDA memory blocks. Stateless; every function may be called from any thread at the same time.
/// When cudaUse answers false every request yields host memory.
class HALVEX_EXPORT MemoryFactory {
public:
    /// An allocation request; a value-initialised one asks for plain host memory.
    struct FactoryArgs {
        MemoryType type = Host;
        /// Stream of a new CUDA block; absent: the block takes one from the stream pools.
        std::optional<cudaStream_t> stream = std::nullopt;
        /// Fill the new block with zero bytes.
        bool zeroInit = false;
        /// Wrap the caller's host pixels instead of copying them (read only by GenericData::create from a matrix).
        bool noCopy = false;
    };

    /// A new block of `bytes` bytes. With CUDA in use, a type other than Host, CudaManaged, CudaOptimized throws
    /// exception_invalid_state.
    static std::shared_ptr<IMemory> create(std::uint64_t bytes, FactoryArgs args);
    /// A new block holding a copy of `bytes` bytes read from host memory at `source`; never zero-filled.
    /// With CUDA in use, an unknown type throws exception_invalid_state.
    static std::shared_ptr<IMemory> create_from(const void* source, std::uint64_t bytes, FactoryArgs args);
    /// A new block of the source's size holding its content. The destination's stream waits for the source's
    /// before the copy and the source's stream for the destination's after it; neither is waited for on the host.
    /// With CUDA in use, an unknown type throws exception_not_implemented.
    static std::shared_ptr<IMemory> copy(const IMemory* source, FactoryArgs args);
};

}  // namespace halvex::data
