#pragma once
// The first exception of a parallel loop's bodies, kept for the thread that waits for the loop.
#include <atomic>
#include <exception>
#include <mutex>

namespace halvex::delvane_common::detail {
/// Runs the bodies of a parallel loop and keeps the first exception one of them threw, so that it reaches the
/// caller of the loop instead of ending the process. Thread-safe.
class FirstFailure {
public:
    /// Calls body(); false when it threw (its exception is kept unless an earlier one was).
    template <class Body>
    bool run(const Body& body) noexcept
    {
        try {
            body();
            return true;
        } catch (...) {
            std::scoped_lock lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            failed_.store(true, std::memory_order_relaxed);
            return false;
        }
    }
    /// Whether a body threw: the loop starts no further bodies then.
    bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }
    /// Rethrows the kept exception, if there is one; once the loop has ended.
    void rethrow() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;  // guards failure_ while the loop runs
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
};
}  // namespace halvex::delvane_common::detail
