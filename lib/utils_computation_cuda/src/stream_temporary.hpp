#pragma once
// Temporaries of a GPU operation. The operation queues its kernels on its output's stream S and returns at once, so
// whatever memory those kernels use must stay untouched until S has run them, long after the host has let go of it:
// - device arrays (band lists, partial sums, pointer tables) are allocated, filled and freed as work of S;
// - temporary buffers are GenericData bound to S, because the memory pool records a released block with the
//   buffer's own stream and hands it out again only after that stream's work.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <cuda_runtime.h>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace halvex::cuda::computation::detail {

/// `count` elements of T in device memory, ordered on one stream: cudaMallocAsync at construction, cudaFreeAsync at
/// release() or destruction, whichever comes first, so every exit of the operation frees it. Each runtime status
/// goes through cudaAssert with the operation's file text and the line of the statement that made the temporary.
/// One thread at a time.
template <typename T>
class stream_temporary {
public:
    /// Throws exception_cuda_general_failure when the runtime cannot allocate.
    /// `line` defaults to the caller's line (std::source_location is not available to every compiler of the tree).
    stream_temporary(std::size_t count, cudaStream_t stream, const char* file, int line = __builtin_LINE())
        : stream_(stream), file_(file), line_(line), count_(count)
    {
        void* device = nullptr;
        common::cuda::cudaAssert(cudaMallocAsync(&device, count * sizeof(T), stream), file_, line_, false);
        device_ = static_cast<T*>(device);
    }

    /// A temporary holding a copy of `values`, queued on the stream; `values` may go as soon as this returns.
    stream_temporary(const std::vector<T>& values, cudaStream_t stream, const char* file, int line = __builtin_LINE())
        : stream_temporary(values.size(), stream, file, line)
    {
        common::cuda::cudaAssert(
            cudaMemcpyAsync(device_, values.data(), values.size() * sizeof(T), cudaMemcpyHostToDevice, stream_), file_,
            line_, false);
    }

    stream_temporary(const stream_temporary&) = delete;
    stream_temporary& operator=(const stream_temporary&) = delete;

    /// On an exit by exception: frees on the stream; a refusal of the runtime is reported by cudaAssert, not thrown.
    ~stream_temporary()
    {
        try {
            release();
        } catch (const common::exception_base&) {
            // cudaAssert has printed and logged it; the exception already on its way matters more.
        }
    }

    /// Device address of the first element; null after release().
    T* get() const noexcept { return device_; }
    std::size_t size() const noexcept { return count_; }

    /// Queues the free on the stream, after the work queued so far. Throws exception_cuda_general_failure when the
    /// runtime refuses; the memory counts as released either way.
    void release()
    {
        if (device_ == nullptr) {
            return;
        }
        T* device = device_;
        device_ = nullptr;
        common::cuda::cudaAssert(cudaFreeAsync(device, stream_), file_, line_, false);
    }

private:
    cudaStream_t stream_;
    const char* file_;
    int line_;
    std::size_t count_;
    T* device_ = nullptr;
};

/// A GPU buffer (CudaOptimized) of rows x columns x channels elements for the duration of one operation on
/// `stream`, its memory bound to that stream so the pool does not hand it out before the stream's work is done.
/// Zero-filled on the stream when `zero` is set. Throws what GenericData::create throws.
template <typename T>
std::shared_ptr<halvex::data::GenericData<T>> stream_bound_buffer(std::uint64_t rows, std::uint64_t columns,
                                                                  std::uint64_t channels, cudaStream_t stream,
                                                                  bool zero = false)
{
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    args.stream = stream;
    args.zeroInit = zero;
    return halvex::data::GenericData<T>::create(rows, columns, channels, args);
}

}  // namespace halvex::cuda::computation::detail
