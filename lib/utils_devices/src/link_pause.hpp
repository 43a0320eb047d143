#pragma once
// The pauses of a device link's worker, cut short when the link is asked to stop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvex::mods::detail {

/// Pauses on the link's stop flag, which other threads may read too. Thread-safe.
class link_pause {
public:
    explicit link_pause(std::atomic<bool>& stop_requested) : stop_requested_(stop_requested) {}
    link_pause(const link_pause&) = delete;
    link_pause& operator=(const link_pause&) = delete;

    /// Sets the stop flag and wakes a running pause.
    void request_stop()
    {
        {
            std::scoped_lock lock(mutex_);
            stop_requested_ = true;
        }
        woken_.notify_all();
    }

    /// Waits `duration`, or less when a stop is requested meanwhile; false then.
    bool pause(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex_);
        return !woken_.wait_for(lock, duration, [&] { return stop_requested_.load(); });
    }

private:
    std::atomic<bool>& stop_requested_;  // the link's
    std::mutex mutex_;                   // guards nothing but the wait on the stop flag
    std::condition_variable woken_;
};

}  // namespace halvex::mods::detail
