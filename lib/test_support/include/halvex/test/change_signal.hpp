#pragma once
// A process-wide count of reported changes, so that a test waits for a state on a condition variable instead of
// polling it: whatever can change the state (a log sink, a driver's or a stand-in's observer hook, the test's own
// callbacks) reports, and the wait tests its condition again after each report.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace halvex::test {

/// Counts the changes the tests' waits may be waiting for. Its lock is the innermost of all (nothing is locked under
/// it), so a change may be reported under any other lock.
class change_signal {
public:
    static change_signal& get()
    {
        static auto* const signal = new change_signal;  // never destroyed: a detached thread may report at exit
        return *signal;
    }
    void notify() noexcept
    {
        {
            std::scoped_lock lock(mutex_);
            ++changes_;
        }
        changed_.notify_all();
    }
    std::uint64_t changes() const
    {
        std::scoped_lock lock(mutex_);
        return changes_;
    }
    /// Waits for a change after the first `seen`; false when `deadline` came first.
    bool wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] { return changes_ != seen; });
    }

private:
    mutable std::mutex mutex_;  // guards changes_
    std::condition_variable changed_;
    std::uint64_t changes_ = 0;
};

/// Waits until `condition` holds, testing it again after each reported change; false when `patience` ran out.
/// `condition` only reads: it must report no change itself.
inline bool wait_for_change(const std::function<bool()>& condition, std::chrono::steady_clock::duration patience)
{
    auto& signal = change_signal::get();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Counted before testing: a change while `condition` runs ends the wait below at once.
        const std::uint64_t seen = signal.changes();
        if (condition()) {
            return true;
        }
        if (!signal.wait_past(seen, deadline)) {
            return condition();
        }
    }
}

}  // namespace halvex::test
