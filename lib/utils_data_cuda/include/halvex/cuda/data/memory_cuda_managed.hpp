#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/types/memory.hpp>

namespace halvex::cuda::data {
/// One CUDA managed block, valid on host and device alike. The accessors neither copy nor wait: callers order
/// host access after the device work on the block's stream themselves. Thread-safe (nothing changes after
/// construction).
class HALVEX_EXPORT MemoryCudaManaged : public halvex::data::IMemory {
public:
    /// Allocates the block on `stream`, or on a stream from CudaStreamPool when none is given. With `zero_init`,
    /// the zero fill is queued on the stream and waited for, so a host reader never sees the bytes before it.
    /// Throws exception_cuda_general_failure when the allocation or the fill fails.
    MemoryCudaManaged(std::uint64_t bytes, std::optional<cudaStream_t> stream, bool zero_init);
    /// Frees the block once the work queued on its stream has finished.
    ~MemoryCudaManaged() override;
    MemoryCudaManaged(const MemoryCudaManaged&) = delete;
    MemoryCudaManaged& operator=(const MemoryCudaManaged&) = delete;

    const void* get_const() const override;
    void* get_mutable() override;
    const void* get_const_device() const override;
    void* get_mutable_device() override;
    cudaStream_t get_cuda_stream() const override;
    /// Nothing to do: one block serves both sides.
    void synchronize(bool wait) const override;
    /// Nothing to do: one block serves both sides.
    void freeGpu(bool wait) const override;
    std::uint64_t get_size() const override;
    halvex::data::MemoryType get_type() const override;
    /// Always true.
    bool is_on_host() const override;
    /// Always true.
    bool is_on_device() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::cuda::data
