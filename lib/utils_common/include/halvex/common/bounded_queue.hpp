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
    timed_out,              ///< the deadline passed while the producer waited for room
    discarded,              ///< a drop-all discarded it, its place, or the wait for room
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

    push_result push(T item) { return push_waiting(std::move(item), std::nullopt); }

    /// As `push`, but a producer waiting for room gives up at `deadline` (`timed_out`).
    push_result push_until(T item, std::chrono::steady_clock::time_point deadline)
    {
        return push_waiting(std::move(item), deadline);
    }

    /// Waits up to `timeout` until fewer than `level` items are queued or the queue is closed; true when below.
    /// Lets a producer slow down before the queue is full.
    template <class Rep, class Period>
    bool wait_below(std::size_t level, std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return closed_ || load() < level; }) && load() < level;
    }

    /// Waits for the oldest item; empty once the queue is closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t generation = generation_;
        {
            // Counted out before take_front, which unlocks.
            const waiting_here counted{waiting_};
            changed_.wait(lock, [&] { return closed_ || !items_.empty() || generation_ != generation; });
        }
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
        const std::uint64_t generation = generation_;
        {
            const waiting_here counted{waiting_};
            changed_.wait_until(lock, deadline,
                                [&] { return closed_ || !items_.empty() || generation_ != generation; });
        }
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
        const std::uint64_t generation = generation_;
        {
            const waiting_here counted{waiting_};
            changed_.wait(
                lock, [&] { return closed_ || !items_.empty() || stop.stop_requested() || generation_ != generation; });
        }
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
            for (auto& entry : pending_) {
                if (entry.item) {
                    left.push_back(std::move(*entry.item));
                }
            }
            forget_pending();
        }
        changed_.notify_all();
        return left.size();  // destroyed here, outside the lock
    }

    /// Discards every queued item (not counted); the queue stays open. Open places stay.
    void clear()
    {
        std::deque<T> left;
        std::deque<pending_entry> pending;  // destroyed outside the lock
        {
            std::scoped_lock lock(mutex_);
            left.swap(items_);
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->item) {
                    pending.push_back(std::move(*it));
                    it = pending_.erase(it);
                    --pending_load_;
                } else {
                    ++it;
                }
            }
            advance();
        }
        changed_.notify_all();
    }

    /// Drop-all: discards every item and open place and wakes every waiter, whose push, reservation or take gives
    /// up (`discarded`, nothing). Unlike `abandon` the queue stays open and takes items again at once. Returns how
    /// many items and places were discarded.
    std::size_t drop_all()
    {
        std::deque<T> left;
        std::deque<pending_entry> pending;
        {
            std::scoped_lock lock(mutex_);
            ++generation_;
            left.swap(items_);
            pending.swap(pending_);
            forget_pending();
        }
        changed_.notify_all();
        return left.size() + pending.size();
    }

    /// A place in the queue's order, taken before its item exists; see `reserve_until`. Filled at most once; given
    /// up when destroyed unfilled. The queue must outlive it.
    class place {
    public:
        place() = default;
        place(place&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)), id_(other.id_) {}
        place& operator=(place&& other) noexcept
        {
            if (this != &other) {
                give_up();
                queue_ = std::exchange(other.queue_, nullptr);
                id_ = other.id_;
            }
            return *this;
        }
        place(const place&) = delete;
        place& operator=(const place&) = delete;
        ~place() { give_up(); }

        /// True while the place is open (neither filled nor given up).
        explicit operator bool() const { return queue_ != nullptr; }

        /// Puts `item` in the place. `queued`; `refused` when an uncounted place finds the queue full (the place
        /// is given up); `discarded` when a drop-all took the place; `closed` when the place is no longer open.
        /// Never waits.
        push_result fill(T item)
        {
            if (queue_ == nullptr) {
                return push_result::closed;
            }
            return std::exchange(queue_, nullptr)->fill_place(id_, std::move(item));
        }

        /// Leaves the place: takers pass it, and it no longer counts against the capacity.
        void give_up() noexcept
        {
            if (queue_ != nullptr) {
                std::exchange(queue_, nullptr)->give_up_place(id_);
            }
        }

    private:
        friend class BoundedQueue;
        place(BoundedQueue* queue, std::uint64_t id) : queue_(queue), id_(id) {}
        BoundedQueue* queue_ = nullptr;
        std::uint64_t id_ = 0;
    };

    /// Takes a place at the back of the queue's order. Takers get items in place order, waiting at an open place
    /// and passing given-up ones; a place never filled holds its slot. A `counted` place counts against the
    /// capacity at once: when full it waits (`block`, until `deadline`, a close or a drop-all) or is refused
    /// (other policies). An uncounted place is always taken and counts once filled, when the room is checked.
    /// The result is `queued` with an open place, or why there is none.
    std::pair<push_result, place> reserve_until(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                bool counted = true)
    {
        std::unique_lock lock(mutex_);
        if (counted) {
            const push_result room = wait_for_room(lock, deadline, false);
            if (room != push_result::queued) {
                return {room, place{}};
            }
        } else if (closed_) {
            return {push_result::closed, place{}};
        }
        const std::uint64_t id = next_place_++;
        pending_.push_back(pending_entry{id, std::nullopt, counted});
        pending_load_ += counted ? 1 : 0;
        return {push_result::queued, place{this, id}};
    }

    /// Calls `visit` with the oldest item under the queue's lock, leaving it queued, so that readers and the
    /// consumer see one consistent head. `visit(T&)` returns a pair (value, remove): the value is returned, and
    /// the item leaves the queue when `remove` is true. Nothing when no item is ready. `visit` must be short,
    /// must not call this queue and, when it throws, leaves the item queued.
    template <class Visit>
    auto visit_front(Visit&& visit)
    {
        using value = typename std::invoke_result_t<Visit, T&>::first_type;
        std::optional<value> result;
        std::optional<T> removed;  // destroyed outside the lock
        {
            std::scoped_lock lock(mutex_);
            if (items_.empty()) {
                return result;
            }
            auto [seen, remove] = std::forward<Visit>(visit)(items_.front());
            result.emplace(std::move(seen));
            if (!remove) {
                return result;
            }
            removed.emplace(std::move(items_.front()));
            items_.pop_front();
        }
        changed_.notify_all();
        return result;
    }

    /// Calls `visit(const T&)` for every item present, in queue order, under the queue's lock, so that a reader
    /// sees one consistent set. `visit` must be short and must not call this queue.
    template <class Visit>
    void visit_each(Visit&& visit) const
    {
        std::scoped_lock lock(mutex_);
        for (const T& item : items_) {
            visit(item);
        }
        for (const auto& entry : pending_) {
            if (entry.item) {
                visit(*entry.item);
            }
        }
    }

    /// What counts against the capacity: items and counted open places.
    std::size_t size() const
    {
        std::scoped_lock lock(mutex_);
        return load();
    }
    /// Items present, ready or behind an open place; open places not counted.
    std::size_t item_count() const
    {
        std::scoped_lock lock(mutex_);
        std::size_t count = items_.size();
        for (const auto& entry : pending_) {
            count += entry.item ? 1 : 0;
        }
        return count;
    }
    bool empty() const
    {
        std::scoped_lock lock(mutex_);
        return load() == 0;
    }
    /// True when a push would not be taken at once.
    bool full() const
    {
        std::scoped_lock lock(mutex_);
        return load() >= capacity_;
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
    /// Threads waiting in a push, reservation or take right now; shows a stalled pipeline.
    std::size_t waiting() const
    {
        std::scoped_lock lock(mutex_);
        return waiting_;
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
            while (shrink_ == shrink_policy::drop_newest && load() > capacity_) {
                if (!pending_.empty()) {
                    if (!pending_.back().item) {
                        break;  // open places are not dropped
                    }
                    discarded.push_back(std::move(*pending_.back().item));
                    pending_.pop_back();
                    --pending_load_;
                } else {
                    discarded.push_back(std::move(items_.back()));
                    items_.pop_back();
                }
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

    /// An open place, or an item behind one (`place` 0).
    struct pending_entry {
        std::uint64_t place = 0;
        std::optional<T> item;
        bool counted = true;
    };

    std::size_t load() const { return items_.size() + pending_load_; }

    /// Counts a waiting thread for as long as it waits (under the lock).
    struct waiting_here {
        std::size_t& count;
        explicit waiting_here(std::size_t& waiting) : count(++waiting) {}
        ~waiting_here() { --count; }
        waiting_here(const waiting_here&) = delete;
        waiting_here& operator=(const waiting_here&) = delete;
    };

    /// Waits under `lock` for room for one more (policy `block`) or decides at once; `queued` when there is room.
    /// `drop_oldest` makes room when `may_drop` is set; places never drop items.
    push_result wait_for_room(std::unique_lock<std::mutex>& lock,
                              std::optional<std::chrono::steady_clock::time_point> deadline, bool may_drop)
    {
        const std::uint64_t generation = generation_;
        while (!closed_ && load() >= capacity_) {
            if (generation_ != generation) {
                return push_result::discarded;
            }
            if (policy_ == full_policy::block) {
                const waiting_here counted{waiting_};
                if (!deadline) {
                    changed_.wait(lock);
                } else if (changed_.wait_until(lock, *deadline) == std::cv_status::timeout && load() >= capacity_ &&
                           !closed_ && generation_ == generation && policy_ == full_policy::block) {
                    return push_result::timed_out;
                }
                continue;
            }
            if (policy_ == full_policy::drop_oldest && may_drop && capacity_ > 0 && !items_.empty()) {
                while (load() >= capacity_ && !items_.empty()) {
                    items_.pop_front();
                    ++dropped_;
                }
                if (load() < capacity_) {
                    return push_result::queued_dropped_oldest;
                }
            }
            ++refused_;
            return push_result::refused;
        }
        if (generation_ != generation) {
            return push_result::discarded;
        }
        return closed_ ? push_result::closed : push_result::queued;
    }

    push_result push_waiting(T item, std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        std::unique_lock lock(mutex_);
        const push_result result = wait_for_room(lock, deadline, true);
        if (result != push_result::queued && result != push_result::queued_dropped_oldest) {
            return result;
        }
        if (pending_.empty()) {
            items_.push_back(std::move(item));
        } else {  // behind an open place
            pending_.push_back(pending_entry{0, std::move(item), true});
            ++pending_load_;
        }
        lock.unlock();
        changed_.notify_all();
        return result;
    }

    push_result fill_place(std::uint64_t id, T item)
    {
        std::unique_lock lock(mutex_);
        auto entry = find_place(id);
        if (entry == pending_.end()) {
            return push_result::discarded;
        }
        if (!entry->counted) {
            if (load() >= capacity_ || closed_) {
                pending_.erase(entry);
                ++refused_;
                advance();
                lock.unlock();
                changed_.notify_all();
                return push_result::refused;
            }
            entry->counted = true;
            ++pending_load_;
        }
        entry->item.emplace(std::move(item));
        advance();
        lock.unlock();
        changed_.notify_all();
        return push_result::queued;
    }

    void give_up_place(std::uint64_t id) noexcept
    {
        {
            std::scoped_lock lock(mutex_);
            auto entry = find_place(id);
            if (entry == pending_.end()) {
                return;  // taken by a drop-all
            }
            pending_load_ -= entry->counted ? 1 : 0;
            pending_.erase(entry);
            advance();
        }
        changed_.notify_all();
    }

    typename std::deque<pending_entry>::iterator find_place(std::uint64_t id)
    {
        return std::find_if(pending_.begin(), pending_.end(), [id](const auto& entry) { return entry.place == id; });
    }

    /// Moves the items in front of the first open place to the takers' side.
    void advance()
    {
        while (!pending_.empty() && pending_.front().item) {
            items_.push_back(std::move(*pending_.front().item));
            pending_.pop_front();
            --pending_load_;
        }
    }

    /// Every open place is gone: later fills report `discarded`.
    void forget_pending()
    {
        pending_.clear();
        pending_load_ = 0;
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
    std::deque<pending_entry> pending_;  // from the first open place on, in order
    std::size_t pending_load_ = 0;       // items and counted open places in `pending_`
    std::uint64_t next_place_ = 1;
    std::uint64_t generation_ = 0;  // advanced by each drop-all; waiters from before give up
    std::size_t waiting_ = 0;
};

}  // namespace halvex::common
