/*
 * Keeps one buffer as up to two pooled blocks, pinned host memory and device memory, and copies
 * between them when one side is asked for and only the other is current. Blocks are taken on first
 * use, and two validity flags say which side holds the contents. A const accessor keeps the other
 * side's block, while a mutable one gives it back, so pointers handed out earlier for that side
 * must no longer be used. The accessors lock the mutex; the Impl helpers rely on that and do not
 * lock themselves.
 */
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include <cstring>
#include <mutex>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/cuda_event_pool.hpp>
#include <halvex/cuda/data/cuda_host_memory_pool.hpp>
#include <halvex/cuda/data/cuda_memory_pool.hpp>

namespace halvex::cuda::data {
namespace {
// The position the stream wait reports its failures under; callers and logs know it by this name.
constexpr const char* wait_position = "lib/utils_data_cuda/include/halvex/cuda/data/MemoryCudaOptimized";
// Reported with wait_position in place of the real line: this one for a failed record, the next
// for a failed wait.
constexpr int record_line = 123;
constexpr int wait_line = 124;

void check(cudaError_t status, int line)
{
    common::cuda::cudaAssert(status, __FILE__, line, false);
}
}  // namespace

// A validity flag implies that its block is held, and `pending` implies that `stream` is set. Both
// validity flags can be false, for example before the first use.
struct MemoryCudaOptimized::Impl {
    Impl(std::uint64_t size, std::optional<cudaStream_t> given, bool zero_init)
        : bytes(size), stream(given), zero_pending(zero_init)
    {
    }

    const std::uint64_t bytes;
    mutable std::mutex mutex;            // guards every member below
    std::optional<cudaStream_t> stream;  // fixed once set: the given one, or the one the first device block brought
    bool zero_pending;                   // applied to whichever block is taken first
    void* host = nullptr;                // pinned, from CudaHostMemoryPool
    void* device = nullptr;              // from CudaMemoryPool
    bool host_valid = false;
    bool device_valid = false;
    bool pending = false;  // a copy or fill queued on `stream` that the host has not waited for yet

    // A stream already set is passed on with the request; with none, the stream the block brings
    // is adopted for good, even after the block goes back.
    void take_device()
    {
        const DeviceBlock block = CudaMemoryPool::getInstance().acquire(bytes, stream);
        device = block.pointer;
        stream = block.stream;
        if (zero_pending) {
            try {
                check(cudaMemsetAsync(device, 0, bytes, *stream), __LINE__);
            } catch (...) {
                // `zero_pending` is still true here, so a later call tries the fill again on a new
                // block.
                give_device_back();
                throw;
            }
            zero_pending = false;
            device_valid = true;
            pending = true;
        }
    }

    void take_host()
    {
        host = CudaHostMemoryPool::getInstance().acquire(bytes);
        if (zero_pending) {
            std::memset(host, 0, bytes);
            zero_pending = false;
            host_valid = true;
        }
    }

    void give_device_back() noexcept
    {
        CudaMemoryPool::getInstance().release(DeviceBlock{device, bytes, *stream});
        device = nullptr;
        device_valid = false;
    }

    void give_host_back() noexcept
    {
        // With a copy still queued the pool gets the stream it has to wait for; otherwise the
        // block can be reused at once.
        CudaHostMemoryPool::getInstance().release(host, bytes, pending ? stream : std::nullopt);
        host = nullptr;
        host_valid = false;
    }

    void download()
    {
        check(cudaMemcpyAsync(host, device, bytes, cudaMemcpyDeviceToHost, *stream), __LINE__);
        pending = true;
    }

    void upload()
    {
        check(cudaMemcpyAsync(device, host, bytes, cudaMemcpyHostToDevice, *stream), __LINE__);
        pending = true;
    }

    void wait()
    {
        if (stream) {
            // If this throws, `pending` stays true and the next reader waits again.
            check(cudaStreamSynchronize(*stream), __LINE__);
        }
        pending = false;
    }

    /// Brings the host copy up to date and waits for every copy in flight. Needs the mutex.
    void host_current()
    {
        if (host == nullptr) {
            take_host();
        }
        // With neither side valid nothing is copied, and the contents are whatever the block held.
        if (!host_valid && device_valid) {
            download();
        }
        if (pending) {
            wait();
        }
        host_valid = true;
    }

    /// Takes the device block and brings its copy up to date; waits when something was queued. Needs the mutex.
    void device_current()
    {
        if (device == nullptr) {
            take_device();
        }
        if (!device_valid && host_valid) {
            upload();
        }
        if (pending) {
            wait();
        }
        device_valid = true;
    }
};

MemoryCudaOptimized::MemoryCudaOptimized(std::uint64_t bytes, std::optional<cudaStream_t> stream, bool zero_init)
    : impl_(std::make_unique<Impl>(bytes, stream, zero_init))
{
}

MemoryCudaOptimized::~MemoryCudaOptimized()
{
    // No wait: the pools hand the blocks out again only after the work queued on the stream.
    if (impl_->device != nullptr) {
        impl_->give_device_back();
    }
    if (impl_->host != nullptr) {
        impl_->give_host_back();
    }
}

const void* MemoryCudaOptimized::get_const() const
{
    std::scoped_lock lock(impl_->mutex);
    impl_->host_current();
    return impl_->host;
}

void* MemoryCudaOptimized::get_mutable()
{
    std::scoped_lock lock(impl_->mutex);
    impl_->host_current();
    // The caller may now write to the host block, which would leave the device copy stale.
    // host_current has already waited for any download from it.
    if (impl_->device != nullptr) {
        impl_->give_device_back();
    }
    return impl_->host;
}

const void* MemoryCudaOptimized::get_const_device() const
{
    std::scoped_lock lock(impl_->mutex);
    impl_->device_current();
    return impl_->device;
}

void* MemoryCudaOptimized::get_mutable_device()
{
    std::scoped_lock lock(impl_->mutex);
    impl_->device_current();
    // Runs even with nothing pending, so work that callers queued on the stream themselves is
    // finished too before the host block goes back.
    impl_->wait();
    if (impl_->host != nullptr) {
        impl_->give_host_back();
    }
    return impl_->device;
}

cudaStream_t MemoryCudaOptimized::get_cuda_stream() const
{
    std::scoped_lock lock(impl_->mutex);
    // Asking for the stream can therefore allocate device memory and queue the zero fill.
    if (impl_->device == nullptr) {
        impl_->take_device();
    }
    return *impl_->stream;
}

void MemoryCudaOptimized::synchronize(bool wait) const
{
    std::scoped_lock lock(impl_->mutex);
    Impl& m = *impl_;
    // With a zero fill still owed, the host block is filled here and uploaded below; with no
    // contents on either side there is nothing to synchronize.
    if (!m.host_valid && !m.device_valid) {
        if (!m.zero_pending) {
            throw common::exception_implementation_error("MemoryCudaOptimized not able to sync host and device", 1);
        }
        m.take_host();
    }
    if (m.host_valid && !m.device_valid) {
        if (m.device == nullptr) {
            m.take_device();
        }
        m.upload();
        m.device_valid = true;
    } else if (m.device_valid && !m.host_valid) {
        if (m.host == nullptr) {
            m.take_host();
        }
        m.download();
        m.host_valid = true;
    }
    // Without the wait, both flags are true while the copy is still in flight; `pending` makes the
    // next accessor wait for it.
    if (wait && m.pending) {
        m.wait();
    }
}

void MemoryCudaOptimized::freeGpu(bool wait) const
{
    std::scoped_lock lock(impl_->mutex);
    Impl& m = *impl_;
    if (m.device == nullptr) {
        return;
    }
    // Saves the contents when the device holds the sole current copy. If neither side is valid,
    // the block goes back without a copy.
    if (m.device_valid && !m.host_valid) {
        if (m.host == nullptr) {
            m.take_host();
        }
        m.download();
        m.host_valid = true;
    }
    if (wait && m.pending) {
        m.wait();
    }
    // After an unawaited download the block goes back together with the stream the copy is queued
    // on, so its next user can be ordered behind that copy.
    m.give_device_back();
}

std::uint64_t MemoryCudaOptimized::get_size() const
{
    return impl_->bytes;
}

halvex::data::MemoryType MemoryCudaOptimized::get_type() const
{
    return halvex::data::CudaOptimized;
}

bool MemoryCudaOptimized::is_on_host() const
{
    std::scoped_lock lock(impl_->mutex);
    // Waiting first makes a true answer mean that the contents have arrived, not merely that a
    // copy was queued.
    if (impl_->pending) {
        impl_->wait();
    }
    return impl_->host_valid;
}

bool MemoryCudaOptimized::is_on_device() const
{
    std::scoped_lock lock(impl_->mutex);
    if (impl_->pending) {
        impl_->wait();
    }
    return impl_->device_valid;
}

void MemoryCudaOptimized::wait_for_stream(cudaStream_t waiting, cudaStream_t other)
{
    // Work on one stream already runs in order.
    if (waiting == other) {
        return;
    }
    CudaEventPool& pool = CudaEventPool::getInstance();
    const cudaEvent_t event = pool.getEvent();
    // The event goes back on every path; the pool reuses it only once whatever was recorded has completed.
    struct HandBack {
        CudaEventPool& pool;
        cudaEvent_t event;
        ~HandBack() { pool.releaseEvent(event); }
    } hand_back{pool, event};
    // The event marks the work queued on `other` so far. `waiting` holds its later work until that
    // is done, without blocking the host; what is queued on `other` afterwards is not waited for.
    common::cuda::cudaAssert(cudaEventRecord(event, other), wait_position, record_line, false);
    common::cuda::cudaAssert(cudaStreamWaitEvent(waiting, event, 0), wait_position, wait_line, false);
}
}  // namespace halvex::cuda::data
