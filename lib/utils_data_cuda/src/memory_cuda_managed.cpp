/*
 * Keeps a buffer in a single CUDA managed allocation, so host and device reach the same bytes
 * through the same pointer. The constructor settles the stream, allocates, fills on request and
 * gives an access hint; the destructor waits for that stream before it frees. The accessors take
 * no lock, so a caller that queued device work must synchronize the stream before touching the
 * data on the host.
 */
#include <halvex/cuda/data/memory_cuda_managed.hpp>

#include <algorithm>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/cuda/data/cuda_stream_pool.hpp>

namespace halvex::cuda::data {
struct MemoryCudaManaged::Impl {
    std::uint64_t bytes = 0;
    cudaStream_t stream = nullptr;
    bool stream_from_pool = false;  // handed back to CudaStreamPool with the block
    void* data = nullptr;           // managed, owned
};

MemoryCudaManaged::MemoryCudaManaged(std::uint64_t bytes, std::optional<cudaStream_t> stream, bool zero_init)
    : impl_(std::make_unique<Impl>())
{
    impl_->bytes = bytes;
    impl_->stream_from_pool = !stream.has_value();
    // Runs before the try block: if no stream can be had, nothing has been allocated yet and there
    // is nothing to undo.
    impl_->stream = stream ? *stream : CudaStreamPool::getInstance().getStream();
    try {
        // A zero-byte block still gets a distinct, valid address.
        common::cuda::cudaAssert(
            cudaMallocManaged(&impl_->data, std::max<std::uint64_t>(bytes, 1), cudaMemAttachGlobal), __FILE__, __LINE__,
            false);
        if (zero_init) {
            common::cuda::cudaAssert(cudaMemsetAsync(impl_->data, 0, bytes, impl_->stream), __FILE__, __LINE__, false);
            // The host accessors do not wait, so the fill must be done before anyone can read.
            common::cuda::cudaAssert(cudaStreamSynchronize(impl_->stream), __FILE__, __LINE__, false);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the block and a
        // pooled stream are given back here.
        if (impl_->data != nullptr) {
            (void)cudaFree(impl_->data);
        }
        if (impl_->stream_from_pool) {
            CudaStreamPool::getInstance().releaseStream(impl_->stream);
        }
        throw;
    }
    int device = 0;
    (void)cudaGetDevice(&device);
    // Only advice: a device that ignores it still works.
    (void)cudaMemAdvise(impl_->data, bytes, cudaMemAdviseSetReadMostly,
                        cudaMemLocation{cudaMemLocationTypeDevice, device});
    (void)cudaGetLastError();
}

MemoryCudaManaged::~MemoryCudaManaged()
{
    (void)cudaStreamSynchronize(impl_->stream);
    (void)cudaFree(impl_->data);
    (void)cudaGetLastError();
    // Comes after the wait and the free, so the next user does not get the stream while this block
    // still needs it. A stream given by the caller stays the caller's.
    if (impl_->stream_from_pool) {
        CudaStreamPool::getInstance().releaseStream(impl_->stream);
    }
}

const void* MemoryCudaManaged::get_const() const
{
    return impl_->data;
}

void* MemoryCudaManaged::get_mutable()
{
    return impl_->data;
}

const void* MemoryCudaManaged::get_const_device() const
{
    return impl_->data;
}

void* MemoryCudaManaged::get_mutable_device()
{
    return impl_->data;
}

cudaStream_t MemoryCudaManaged::get_cuda_stream() const
{
    return impl_->stream;
}

void MemoryCudaManaged::synchronize(bool /*wait*/) const
{
}

// The device side has no block of its own that could be given up early.
void MemoryCudaManaged::freeGpu(bool /*wait*/) const
{
}

std::uint64_t MemoryCudaManaged::get_size() const
{
    // The size asked for: 0 for an empty buffer, although one byte was allocated for it.
    return impl_->bytes;
}

halvex::data::MemoryType MemoryCudaManaged::get_type() const
{
    return halvex::data::CudaManaged;
}

bool MemoryCudaManaged::is_on_host() const
{
    return true;
}

bool MemoryCudaManaged::is_on_device() const
{
    return true;
}
}  // namespace halvex::cuda::data
