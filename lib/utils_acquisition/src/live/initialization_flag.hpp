#pragma once
// Whether a live context's initialization (start script and start mode's script) has completed, and the wait for it.
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace halvex::acquisition {

/// Raised once, by the initialization thread; read by captures, the data handler and the getter; waited for by the
/// session-setting applier. Its rise is reported as a change (change_report.hpp). Thread-safe.
class initialization_flag {
public:
    bool raised() const noexcept { return raised_.load(); }
    /// Raises the flag and wakes the waiters.
    void raise();
    /// Waits until the flag is raised or `stop` is set; whether it was raised. Whoever sets `stop` calls
    /// `wake_waiters` afterwards.
    bool wait(const std::atomic<bool>& stop);
    void wake_waiters() noexcept;

private:
    std::atomic<bool> raised_{false};
    std::mutex mutex_;  // orders a rise or a stop against a waiter's test, so no wake-up is lost
    std::condition_variable changed_;
};

}  // namespace halvex::acquisition
