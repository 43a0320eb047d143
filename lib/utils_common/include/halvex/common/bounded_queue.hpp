#pragma once
// BoundedQueue: a first-in first-out queue between threads with a fixed capacity and a stated full-queue policy.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace halvex::common {

/// What a push does when the queue holds `capacity` items.
enum class full_policy : std::uint8_t {
    block,        ///< the producer waits until there is room or the queue closes
    drop_oldest,  ///< the oldest item is discarded and counted in `dropped`; the new one is taken
    refuse,       ///< the new item is not taken and is counted in `refused`
};

/// What lowering the capacity does to items above it.
enum class shrink_policy : std::uint8_t {
    keep,         ///< they stay; pushes wait, drop or are refused until the queue is below the capacity again
    drop_newest,  ///< the newest items are discarded down to the capacity and counted in `dropped`
};

/// What became of a pushed item.
enum class push_result : std::uint8_t {
    queued,
    queued_dropped_oldest,  ///< queued after the oldest item was discarded
    refused,                ///< the queue was full (policy `refuse`)
    closed,                 ///< the queue was closed (before or while the producer waited); not counted
};

/// Bounded FIFO queue. Thread-safe; any number of producers and consumers. Closing wakes every waiter: producers
/// are refused from then on, consumers take what is left and then get nothing.
template <class T>
class BoundedQueue {
public:
    /// A capacity that never fills.
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    /// A capacity of 0 takes nothing: a push waits (`block`) or is refused.
    BoundedQueue(std::size_t capacity, full_policy policy, shrink_policy shrink = shrink_policy::keep)
        : capacity_(capacity), policy_(policy), shrink_(shrink)
    {
    }

    /// Changes capacity and policy; waiting producers see them at once. Items above a smaller capacity stay or are
    /// dropped from the back, as the shrink policy says.
    void set_limits(std::size_t capacity, full_policy policy) { resize(capacity, policy); }

    /// Changes the capacity only.
    void set_capacity(std::size_t capacity) { resize(capacity, std::nullopt); }

    push_result push(T item)
    {
        std::unique_lock lock(mutex_);
        push_result result = push_result::queued;
        if (!closed_ && items_.size() >= capacity_) {
            switch (policy_) {
            case full_policy::block:
                changed_.wait(lock,
                              [&] { return closed_ || items_.size() < capacity_ || policy_ != full_policy::block; });
                if (closed_ || items_.size() < capacity_) {
                    break;
                }
                lock.unlock();
                return push(std::move(item));  // the policy changed while waiting
            case full_policy::drop_oldest:
                if (capacity_ == 0) {  // no room to make: refused, as under `refuse`
                    ++refused_;
                    return push_result::refused;
                }
                while (items_.size() >= capacity_) {
                    items_.pop_front();
                    ++dropped_;
                }
                result = push_result::queued_dropped_oldest;
                break;
            case full_policy::refuse: ++refused_; return push_result::refused;
            }
        }
        if (closed_) {
            return push_result::closed;
        }
        items_.push_back(std::move(item));
        lock.unlock();
        changed_.notify_all();
        return result;
    }

    /// Waits up to `timeout` until fewer than `level` items are queued or the queue is closed; true when below.
    /// Lets a producer slow down before the queue is full.
    template <class Rep, class Period>
    bool wait_below(std::size_t level, std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return closed_ || items_.size() < level; }) &&
               items_.size() < level;
    }

    /// Waits for the oldest item; empty once the queue is closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return take_front(lock);
    }

    /// Waits up to `timeout` for the oldest item; nothing when none came in time or the queue is closed and empty.
    template <class Rep, class Period>
    std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout)
    {
        // Beyond a year counts as "for ever": the sum with now() would overflow for the largest durations.
        constexpr auto year = std::chrono::hours(24 * 366);
        if (timeout > year) {
            return pop_until(std::chrono::steady_clock::now() + year);
        }
        return pop_until(std::chrono::steady_clock::now() + timeout);
    }

    /// Waits until `deadline` for the oldest item; nothing when none came in time or the queue is closed and empty.
    template <class Clock, class Duration>
    std::optional<T> pop_until(std::chrono::time_point<Clock, Duration> deadline)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
        return take_front(lock);
    }

    /// Waits for the oldest item until a stop is requested on `stop` (the request itself wakes the wait); nothing
    /// then, even when items are queued.
    std::optional<T> pop_unless(std::stop_token stop)
    {
        // Locks the queue before notifying, so a waiter between its check and its wait cannot miss the request.
        std::stop_callback wake(stop, [this] {
            {
                std::scoped_lock lock(mutex_);
            }
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !items_.empty() || stop.stop_requested(); });
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        return take_front(lock);
    }

    /// Head access: takes the oldest item without waiting and hands it to `take` while the queue's lock is still
    /// held, so that `take` sees the items strictly in queue order even when several consumers then work on them
    /// in parallel. Returns what `take` returns (true for a `take` returning nothing), or nothing when the queue
    /// is empty. The item is removed before `take` runs: `take` owns it, also when it throws (the exception
    /// propagates). `take` must be short and must not call this queue.
    template <class Take>
    auto pop_front_with(Take&& take)
    {
        using taken = std::invoke_result_t<Take, T&&>;
        using result = std::optional<std::conditional_t<std::is_void_v<taken>, bool, taken>>;
        std::unique_lock lock(mutex_);
        if (items_.empty()) {
            return result{};
        }
        T item = std::move(items_.front());
        items_.pop_front();
        // Waiting producers learn of the room even when `take` throws.
        struct notify_on_exit {
            BoundedQueue& queue;
            std::unique_lock<std::mutex>& lock;
            ~notify_on_exit()
            {
                lock.unlock();
                queue.changed_.notify_all();
            }
        } notify{*this, lock};
        if constexpr (std::is_void_v<taken>) {
            std::forward<Take>(take)(std::move(item));
            return result{true};
        } else {
            return result{std::forward<Take>(take)(std::move(item))};
        }
    }

    /// No more items are taken; every waiter wakes. Consumers still get what is queued.
    void close()
    {
        {
            std::scoped_lock lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    /// Closes the queue and discards what it holds (the consumer gave up); returns how many items were discarded.
    std::size_t abandon()
    {
        std::deque<T> left;
        {
            std::scoped_lock lock(mutex_);
            closed_ = true;
            left.swap(items_);
        }
        changed_.notify_all();
        return left.size();  // destroyed here, outside the lock
    }

    /// Discards every queued item (not counted); the queue stays open.
    void clear()
    {
        std::deque<T> left;
        {
            std::scoped_lock lock(mutex_);
            left.swap(items_);
        }
        changed_.notify_all();
    }

    std::size_t size() const
    {
        std::scoped_lock lock(mutex_);
        return items_.size();
    }
    bool empty() const
    {
        std::scoped_lock lock(mutex_);
        return items_.empty();
    }
    /// True when a push would not be taken at once.
    bool full() const
    {
        std::scoped_lock lock(mutex_);
        return items_.size() >= capacity_;
    }
    std::size_t capacity() const
    {
        std::scoped_lock lock(mutex_);
        return capacity_;
    }
    full_policy policy() const
    {
        std::scoped_lock lock(mutex_);
        return policy_;
    }
    bool closed() const
    {
        std::scoped_lock lock(mutex_);
        return closed_;
    }
    /// Items discarded by `drop_oldest` or by shrinking under `drop_newest` so far.
    std::uint64_t dropped() const
    {
        std::scoped_lock lock(mutex_);
        return dropped_;
    }
    /// Items refused by `refuse`, or by `drop_oldest` at capacity 0, so far.
    std::uint64_t refused() const
    {
        std::scoped_lock lock(mutex_);
        return refused_;
    }

private:
    void resize(std::size_t capacity, std::optional<full_policy> policy)
    {
        std::deque<T> discarded;  // destroyed outside the lock
        {
            std::scoped_lock lock(mutex_);
            capacity_ = capacity;
            policy_ = policy.value_or(policy_);
            while (shrink_ == shrink_policy::drop_newest && items_.size() > capacity_) {
                discarded.push_back(std::move(items_.back()));
                items_.pop_back();
                ++dropped_;
            }
        }
        changed_.notify_all();
    }

    /// The oldest item, if any, taken under `lock`, which is released before waking waiting producers.
    std::optional<T> take_front(std::unique_lock<std::mutex>& lock)
    {
        if (items_.empty()) {
            return std::nullopt;
        }
        T item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        changed_.notify_all();  // room for waiting producers
        return item;
    }

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::deque<T> items_;
    std::size_t capacity_;
    full_policy policy_;
    shrink_policy shrink_;
    std::uint64_t dropped_ = 0;
    std::uint64_t refused_ = 0;
    bool closed_ = false;
};

}  // namespace halvex::common
