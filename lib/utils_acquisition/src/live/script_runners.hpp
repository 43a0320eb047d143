#pragma once
// The script runners of a live context at work, and the flag that has the primary's triggers discarded meanwhile.
#include <atomic>
#include <cstddef>
#include <mutex>

namespace halvex::acquisition {

/// Counts the script runners at work. Triggers are discarded from the start until the context is initialized,
/// while any runner switches the devices, and for good once the context stops. Its changes are reported
/// (change_report.hpp). Thread-safe.
class script_runners {
public:
    /// Counts a runner in and raises the flag.
    void started();
    /// Counts a runner out; the flag falls with the last one, unless the context is `stopping`: one runner ending
    /// while another still switches the devices must not let triggers through.
    void finished(bool stopping) noexcept;
    /// Lowers the flag unless a runner is at work.
    void clear_when_idle();
    /// Raises the flag for good: the context stops.
    void discard() noexcept { discard_.store(true); }
    bool discarding() const noexcept { return discard_.load(); }
    std::size_t at_work() const;

private:
    mutable std::mutex mutex_;  // guards active_, and the flag's changes by runners with it
    std::size_t active_ = 0;
    std::atomic<bool> discard_{true};
};

}  // namespace halvex::acquisition
