/*
 * Hands out CUDA streams and takes them back for reuse, destroying none before the pool itself
 * goes. A new stream is entered in a list of created streams and stays there; the free list holds
 * those waiting for reuse, first returned first out. Ownership is decided by searching the created
 * list.
 */
#include <halvex/cuda/data/cuda_stream_pool.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include <halvex/common/cuda_assert.hpp>

namespace halvex::cuda::data {
struct CudaStreamPool::Impl {
    mutable std::mutex mutex;           // guards created and free_streams
    std::vector<cudaStream_t> created;  // owned, destroyed with the pool
    std::deque<cudaStream_t> free_streams;
};

CudaStreamPool& CudaStreamPool::getInstance()
{
    static CudaStreamPool pool;
    return pool;
}

CudaStreamPool::CudaStreamPool() : impl_(std::make_unique<Impl>())
{
}

CudaStreamPool::~CudaStreamPool()
{
    // Walks the created list, so streams still handed out are destroyed too.
    for (cudaStream_t stream : impl_->created) {
        // Work still queued is finished first; a failure at exit has nobody left to report to.
        (void)cudaStreamSynchronize(stream);
        (void)cudaStreamDestroy(stream);
    }
}

cudaStream_t CudaStreamPool::getStream()
{
    {
        std::scoped_lock lock(impl_->mutex);
        if (!impl_->free_streams.empty()) {
            // Not waited for: earlier work may still be queued, and the new user's work simply
            // runs after it.
            cudaStream_t stream = impl_->free_streams.front();
            impl_->free_streams.pop_front();
            return stream;
        }
    }
    cudaStream_t stream = nullptr;
    // Runs without the mutex, so threads that each find the free list empty each create a stream.
    // A failure throws before anything is recorded.
    common::cuda::cudaAssert(cudaStreamCreate(&stream), __FILE__, __LINE__, false);
    std::scoped_lock lock(impl_->mutex);
    impl_->created.push_back(stream);
    return stream;
}

void CudaStreamPool::releaseStream(cudaStream_t stream)
{
    std::scoped_lock lock(impl_->mutex);
    const bool owned = std::find(impl_->created.begin(), impl_->created.end(), stream) != impl_->created.end();
    // A second entry would let two later getStream calls return the same stream.
    const bool already_free = std::find(impl_->free_streams.begin(), impl_->free_streams.end(), stream) !=
                              impl_->free_streams.end();
    if (owned && !already_free) {
        impl_->free_streams.push_back(stream);
    }
}

bool CudaStreamPool::owns(cudaStream_t stream) const
{
    std::scoped_lock lock(impl_->mutex);
    return std::find(impl_->created.begin(), impl_->created.end(), stream) != impl_->created.end();
}

std::size_t CudaStreamPool::created_count() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->created.size();
}

std::size_t CudaStreamPool::free_count() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->free_streams.size();
}
}  // namespace halvex::cuda::data
