#pragma once
// The first-in first-out queue between threads of both acquisition contexts: triggers, measurements and preloaded
// frames.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace halvex::acquisition {

/// A queue with a limit: an offer beyond the limit is not taken; lowering the limit discards the newest entries.
/// Thread-safe. Unlike common::BoundedQueue, a limit of 0 takes nothing, a lower limit discards entries, and takes
/// wait with a time-out or until called off, as the contexts' queue settings and shutdown need.
template <class T>
class bounded_queue {
public:
    explicit bounded_queue(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) : limit_(limit) {}

    /// Appends `item` unless the queue is full; true when taken.
    bool offer(T item)
    {
        {
            std::scoped_lock lock(mutex_);
            if (entries_.size() >= limit_) {
                return false;
            }
            entries_.push_back(std::move(item));
        }
        wake_.notify_one();
        return true;
    }

    /// The oldest entry, waiting up to `timeout` for one; empty when none arrived.
    std::optional<T> take(std::chrono::milliseconds timeout)
    {
        // Beyond a year is "without limit"; the sum would overflow the clock for the largest durations.
        timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::hours(24 * 366));
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, std::chrono::steady_clock::now() + timeout, [this] { return !entries_.empty(); })) {
            return std::nullopt;
        }
        return pop_oldest();
    }

    /// The oldest entry, waiting for one until `called_off()` holds (checked under the queue's lock; call
    /// `wake_all` after changing what it reads); empty then.
    template <class Predicate>
    std::optional<T> take_unless(Predicate called_off)
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !entries_.empty() || called_off(); });
        if (called_off()) {
            return std::nullopt;
        }
        return pop_oldest();
    }

    /// Wakes every waiting take.
    void wake_all()
    {
        {
            // Under the lock, so a waiter between its check and its wait cannot miss the wake-up.
            std::scoped_lock lock(mutex_);
        }
        wake_.notify_all();
    }

    bool empty() const
    {
        std::scoped_lock lock(mutex_);
        return entries_.empty();
    }
    bool full() const
    {
        std::scoped_lock lock(mutex_);
        return entries_.size() >= limit_;
    }
    std::uint64_t size() const
    {
        std::scoped_lock lock(mutex_);
        return entries_.size();
    }
    std::uint64_t limit() const
    {
        std::scoped_lock lock(mutex_);
        return limit_;
    }

    /// Sets the limit; entries beyond it are discarded, newest first.
    void set_limit(std::uint64_t limit)
    {
        std::scoped_lock lock(mutex_);
        limit_ = limit;
        while (entries_.size() > limit_) {
            entries_.pop_back();
        }
    }

    void clear()
    {
        std::scoped_lock lock(mutex_);
        entries_.clear();
    }

private:
    T pop_oldest()
    {
        T oldest = std::move(entries_.front());
        entries_.pop_front();
        return oldest;
    }

    std::uint64_t limit_;
    std::deque<T> entries_;
    mutable std::mutex mutex_;  // guards limit_ and entries_
    std::condition_variable wake_;
};

}  // namespace halvex::acquisition
