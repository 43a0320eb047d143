#pragma once
#include <chrono>
#include <cstddef>
#include <memory>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>

namespace halvex::cuda::data {
/// The process-wide pool of CUDA events. A handed-back event becomes free again only after the work recorded
/// before it has completed: the worker thread "CUDAEventHandler" waits for each one, so a caller may hand an
/// event back right after recording it and queueing a stream wait on it. Thread-safe.
class HALVEX_EXPORT CudaEventPool {
public:
    /// The process-wide pool, built on first use (starting its worker) and destroyed at process exit.
    static CudaEventPool& getInstance();

    /// The oldest free event, or a new one when none is free. A failed creation is retried every millisecond;
    /// after a second of failures it throws exception_cuda_general_failure. The caller owns the event until it
    /// hands it back.
    cudaEvent_t getEvent();
    /// Hands an event back; it is reused once completed. Never blocks on the device.
    void releaseEvent(cudaEvent_t event);

    /// Waits until every handed-back event has been dealt with by the worker; false when `timeout` passed first.
    bool wait_idle(std::chrono::milliseconds timeout) const;
    /// Events ready for reuse.
    std::size_t free_count() const;
    /// Handed-back events the worker dropped because waiting for them failed (each logged at warning).
    std::size_t dropped_count() const;

    /// Starts the worker thread. The library uses only the process-wide pool.
    CudaEventPool();
    /// Stops and joins the worker, then destroys every event it holds.
    ~CudaEventPool();
    CudaEventPool(const CudaEventPool&) = delete;
    CudaEventPool& operator=(const CudaEventPool&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::cuda::data
