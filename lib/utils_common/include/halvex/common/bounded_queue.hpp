#pragma once
// BoundedQueue: a first-in first-out queue between threads with a fixed capacity and a stated full-queue policy.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace halvex::common {

/// What a push does when the queue holds `capacity` items.
enum class full_policy : std::uint8_t {
    block,        ///< the producer waits until there is room or the queue closes
    drop_oldest,  ///< the oldest item is discarded and counted in `dropped`; the new one is taken
    refuse,       ///< the new item is not taken and is counted in `refused`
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
    /// A capacity of 0 counts as 1.
    BoundedQueue(std::size_t capacity, full_policy policy)
        : capacity_(std::max<std::size_t>(capacity, 1)), policy_(policy)
    {
    }

    /// Changes capacity and policy; waiting producers see them at once. Items above a smaller capacity stay.
    void set_limits(std::size_t capacity, full_policy policy)
    {
        {
            std::scoped_lock lock(mutex_);
            capacity_ = std::max<std::size_t>(capacity, 1);
            policy_ = policy;
        }
        changed_.notify_all();
    }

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
        if (items_.empty()) {
            return std::nullopt;
        }
        T item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        changed_.notify_all();  // room for waiting producers
        return item;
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

    std::size_t size() const
    {
        std::scoped_lock lock(mutex_);
        return items_.size();
    }
    bool closed() const
    {
        std::scoped_lock lock(mutex_);
        return closed_;
    }
    /// Items discarded by `drop_oldest` so far.
    std::uint64_t dropped() const
    {
        std::scoped_lock lock(mutex_);
        return dropped_;
    }
    /// Items refused by `refuse` so far.
    std::uint64_t refused() const
    {
        std::scoped_lock lock(mutex_);
        return refused_;
    }

private:
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::deque<T> items_;
    std::size_t capacity_;
    full_policy policy_;
    std::uint64_t dropped_ = 0;
    std::uint64_t refused_ = 0;
    bool closed_ = false;
};

}  // namespace halvex::common
