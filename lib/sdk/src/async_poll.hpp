#pragma once
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <utility>

#include <halvex/common/translation.hpp>

#include "call_frame.hpp"
#include "registries.hpp"
#include "vurex.h"

// The poll and the collection of a handle to a shared future: the asynchronous calls and the asynchronous captures
// share them and differ only in their texts and in what the result becomes.
namespace halvex::sdk {

/// The last-status texts of a collection that ends early.
struct async_texts {
    const char* not_started;   ///< a deferred future asked with a positive timeout
    const char* not_finished;  ///< the timeout ran out
};

/// The texts of a capture that ends before its measurement is taken, synchronous or asynchronous.
inline constexpr async_texts capture_texts{"Async capture not started yet.",
                                           "Async capture not finished yet (poll timeout)."};

/// Where the future stands, without blocking and without running deferred work: VUREX_STATUS_OK when a value or an
/// exception is stored, VUREX_STATUS_DEFERRED when its work has not started, else VUREX_STATUS_TIMEOUT.
template <class T>
int poll_async(const std::shared_future<T>& future)
{
    switch (future.wait_for(std::chrono::seconds(0))) {
    case std::future_status::ready: return VUREX_STATUS_OK;
    case std::future_status::deferred: return VUREX_STATUS_DEFERRED;
    case std::future_status::timeout: break;
    }
    return VUREX_STATUS_TIMEOUT;
}

/// The wait before a result is taken. A positive `timeout_ms` bounds it: a deferred future is not run
/// (VUREX_STATUS_DEFERRED with `texts.not_started`) and one still pending at `deadline` gives VUREX_STATUS_TIMEOUT
/// with `texts.not_finished`. Otherwise nothing waits here: `get` then waits without limit. Returns 0 when the
/// result is to be taken, else the status the call ends with.
template <class T>
int bound_wait(Frame& frame, const std::shared_future<T>& future, int timeout_ms,
               std::chrono::system_clock::time_point deadline, const async_texts& texts)
{
    if (timeout_ms <= 0) {
        return 0;
    }
    const int state = poll_async(future);
    if (state == VUREX_STATUS_DEFERRED) {
        return frame.report(VUREX_STATUS_DEFERRED, translate(texts.not_started));
    }
    if (state != VUREX_STATUS_OK && future.wait_until(deadline) != std::future_status::ready) {
        return frame.report(VUREX_STATUS_TIMEOUT, translate(texts.not_finished));
    }
    return 0;
}

/// Collects `*io_handle` of `registry`. A positive `timeout_ms` bounds the wait: a deferred future is not run
/// (VUREX_STATUS_DEFERRED) and one still pending at the deadline gives VUREX_STATUS_TIMEOUT; both keep the handle.
/// Otherwise the call waits without limit and runs deferred work on this thread. Then `take(frame, value)` turns the
/// value into the status, and the handle is consumed (0 written to `*io_handle`) whatever the outcome; a stored
/// exception is rethrown afterwards for the frame to report. No registry lock is held while waiting.
template <class T, class Take>
int collect_async(Frame& frame, const vault_ref<std::shared_future<T>>& registry, std::int32_t* io_handle,
                  int timeout_ms, const async_texts& texts, Take&& take)
{
    const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::shared_future<T> future = lookup(registry, *io_handle);
    if (const int early = bound_wait(frame, future, timeout_ms, deadline, texts)) {
        return early;
    }
    std::exception_ptr failure;
    int status = VUREX_STATUS_ERROR;
    try {
        status = std::forward<Take>(take)(frame, future.get());
    } catch (...) {
        failure = std::current_exception();
    }
    release(registry, io_handle);
    if (failure) {
        std::rethrow_exception(failure);
    }
    return status;
}

}  // namespace halvex::sdk
