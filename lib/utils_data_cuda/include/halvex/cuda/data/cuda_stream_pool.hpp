#pragma once
#include <cstddef>
#include <memory>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>

namespace halvex::cuda::data {
/// The process-wide stock of CUDA streams for memories made without a stream. Streams it creates live until the
/// pool is destroyed at process exit, so a stream handed out stays valid for every buffer that adopted it.
/// Thread-safe.
class HALVEX_EXPORT CudaStreamPool {
public:
    /// The process-wide pool, built on first use.
    static CudaStreamPool& getInstance();

    /// A free stream, or a new one (`cudaStreamCreate`) when none is free. Throws exception_cuda_general_failure
    /// when the creation fails.
    cudaStream_t getStream();
    /// Makes a stream of this pool free again; streams it did not create, and a stream already free, are ignored.
    /// Sharing a stream only serialises work, so a stream may be handed back while a buffer still uses it.
    void releaseStream(cudaStream_t stream);

    /// Whether this pool created the stream (and so keeps it alive until process exit).
    bool owns(cudaStream_t stream) const;

    /// Streams created so far, free or not.
    std::size_t created_count() const;
    /// Streams waiting in the free list.
    std::size_t free_count() const;

    CudaStreamPool();
    /// Destroys every stream it created.
    ~CudaStreamPool();
    CudaStreamPool(const CudaStreamPool&) = delete;
    CudaStreamPool& operator=(const CudaStreamPool&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::cuda::data
