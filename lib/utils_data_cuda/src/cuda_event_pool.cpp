#include <halvex/cuda/data/cuda_event_pool.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <halvex/common/cuda_assert.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>

#include "worker_thread_setup.hpp"

namespace halvex::cuda::data {
namespace {
constexpr auto worker_wake_period = std::chrono::seconds(2);
constexpr auto creation_retry_period = std::chrono::milliseconds(1);
// A creation that keeps failing this long means the device is gone; waiting on would hang the caller for ever.
constexpr int creation_attempts = 1000;
}  // namespace

struct CudaEventPool::Impl {
    mutable std::mutex mutex;              // guards free_events, returned, busy, dropped
    std::condition_variable_any wake;      // the worker waits here for handed-back events
    mutable std::condition_variable idle;  // wait_idle waits here for the worker to catch up
    std::deque<cudaEvent_t> free_events;   // completed, ready for reuse, oldest first
    std::deque<cudaEvent_t> returned;      // handed back, maybe not completed yet
    bool busy = false;                     // the worker holds an event taken from `returned`
    std::size_t dropped = 0;
    std::jthread worker;  // last member: started when everything above exists

    void run(std::stop_token stop, const detail::thread_settings& settings);
    /// Pops a free event, or nothing. Needs the mutex.
    bool pop_free(cudaEvent_t& event)
    {
        if (free_events.empty()) {
            return false;
        }
        event = free_events.front();
        free_events.pop_front();
        return true;
    }
};

void CudaEventPool::Impl::run(std::stop_token stop, const detail::thread_settings& settings)
{
    try {
        detail::setup_thread(settings, "CUDAEventHandler");
    } catch (const std::exception& e) {
        // Scheduling is an optimisation; the pool must keep recycling events without it.
        log_warning(std::string("CUDAEventHandler runs without its thread settings: ") + e.what());
    }
    try {
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            wake.wait_for(lock, stop, worker_wake_period, [this] { return !returned.empty(); });
            while (!returned.empty()) {
                const cudaEvent_t event = returned.front();
                returned.pop_front();
                busy = true;
                lock.unlock();
                const cudaError_t status = cudaEventSynchronize(event);
                if (status != cudaSuccess) {
                    // An event whose completion cannot be seen must not be handed out again.
                    (void)cudaGetLastError();
                    (void)cudaEventDestroy(event);
                    log_warning(std::string("CUDA event dropped from the pool, waiting for it failed: ") +
                                cudaGetErrorString(status));
                }
                lock.lock();
                busy = false;
                if (status == cudaSuccess) {
                    free_events.push_back(event);
                } else {
                    ++dropped;
                }
                idle.notify_all();
            }
        }
    } catch (const std::exception& e) {
        log_error(std::string("CUDA event pool worker ended: ") + e.what());
    } catch (...) {
        log_error(std::string("CUDA event pool worker ended by an unknown exception"));
    }
}

CudaEventPool& CudaEventPool::getInstance()
{
    static CudaEventPool pool;
    return pool;
}

CudaEventPool::CudaEventPool() : impl_(std::make_unique<Impl>())
{
    // Read here, not on the worker: the settings store is then built before this pool and outlives its worker.
    impl_->worker = std::jthread([impl = impl_.get(), settings = detail::read_other_thread_settings()](
                                     std::stop_token stop) { impl->run(stop, settings); });
}

CudaEventPool::~CudaEventPool()
{
    impl_->worker.request_stop();
    if (impl_->worker.joinable()) {
        impl_->worker.join();
    }
    for (cudaEvent_t event : impl_->free_events) {
        (void)cudaEventDestroy(event);
    }
    for (cudaEvent_t event : impl_->returned) {
        (void)cudaEventDestroy(event);
    }
}

cudaEvent_t CudaEventPool::getEvent()
{
    cudaEvent_t event = nullptr;
    cudaError_t status = cudaSuccess;
    for (int attempt = 0; attempt < creation_attempts; ++attempt) {
        {
            std::scoped_lock lock(impl_->mutex);
            if (impl_->pop_free(event)) {
                return event;
            }
        }
        status = cudaEventCreate(&event);
        if (status == cudaSuccess) {
            return event;
        }
        (void)cudaGetLastError();
        std::this_thread::sleep_for(creation_retry_period);  // back-off between attempts, not synchronisation
    }
    common::cuda::cudaAssert(status, __FILE__, __LINE__, false);
    return nullptr;  // not reached: cudaAssert throws for a failed status
}

void CudaEventPool::releaseEvent(cudaEvent_t event)
{
    // Most events come back already complete (their owner waited on them): they are free at once, without waking
    // the worker, which only waits for the others.
    // Anything but success (not ready, or a failure the worker's wait then reports) goes to the worker.
    const bool complete = cudaEventQuery(event) == cudaSuccess;
    {
        std::scoped_lock lock(impl_->mutex);
        (complete ? impl_->free_events : impl_->returned).push_back(event);
    }
    if (!complete) {
        impl_->wake.notify_one();
    }
}

bool CudaEventPool::wait_idle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->idle.wait_for(lock, timeout, [this] { return impl_->returned.empty() && !impl_->busy; });
}

std::size_t CudaEventPool::free_count() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->free_events.size();
}

std::size_t CudaEventPool::dropped_count() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->dropped;
}
}  // namespace halvex::cuda::data
