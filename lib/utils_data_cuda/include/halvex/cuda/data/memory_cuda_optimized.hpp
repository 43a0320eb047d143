#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/types/memory.hpp>

namespace halvex::cuda::data {
/// A pinned host block and a device block of one size, kept in step: each is taken from its pool when first
/// needed and the newer copy is brought over on the block's stream when the other side is asked for. Thread-safe:
/// every operation runs under the block's own mutex (and may call into the pools, which never call back).
class HALVEX_EXPORT MemoryCudaOptimized : public halvex::data::IMemory {
public:
    /// Takes no memory yet. `stream`: the stream of the block's device work; absent, the device block brings one.
    /// `zero_init`: the first block taken is zero-filled.
    MemoryCudaOptimized(std::uint64_t bytes, std::optional<cudaStream_t> stream, bool zero_init);
    /// Gives both blocks back to their pools without waiting; the pools order a later user after the stream.
    ~MemoryCudaOptimized() override;
    MemoryCudaOptimized(const MemoryCudaOptimized&) = delete;
    MemoryCudaOptimized& operator=(const MemoryCudaOptimized&) = delete;

    /// Host pointer whose content is current; the device copy stays valid. Waits for the stream when it copies.
    const void* get_const() const override;
    /// Host pointer for writing: the host copy becomes the only current one and the device block goes back.
    void* get_mutable() override;
    /// Device pointer whose content is current; returns at once when the device copy already is. The host copy
    /// stays valid.
    const void* get_const_device() const override;
    /// Device pointer for writing, after the stream has drained: the device copy becomes the only current one and
    /// the host block goes back.
    void* get_mutable_device() override;
    /// The block's stream; takes the device block (and with it a stream when none was given) on first use.
    cudaStream_t get_cuda_stream() const override;
    /// Copies the current side over the stale one on the stream; `wait` waits for it. Throws
    /// exception_implementation_error when neither side holds content.
    void synchronize(bool wait) const override;
    /// Brings the content to the host and gives the device block back; always waits for the copy.
    void freeGpu(bool wait) const override;
    std::uint64_t get_size() const override;
    halvex::data::MemoryType get_type() const override;
    /// Whether the host copy is current, after a pending copy on the stream has finished.
    bool is_on_host() const override;
    /// Whether the device copy is current, after a pending copy on the stream has finished.
    bool is_on_device() const override;

    /// Makes `waiting` wait for the work queued on `other` so far, through a pooled event, without blocking the
    /// host. Nothing when they are the same stream. Throws exception_cuda_general_failure when the record or the
    /// wait fails; the event goes back to the pool either way.
    static void wait_for_stream(cudaStream_t waiting, cudaStream_t other);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::cuda::data
