#pragma once
// SessionWriteQueue: the bounded queue between the callers of SessionFile::write and its writer thread, which hands
// the queued items out in sequence-number order. Thread-safe.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <queue>
#include <set>
#include <utility>
#include <vector>

namespace halvex::data::detail {

/// When the queue takes an item. Below `soft_limit` at once. At or above it the producer waits up to `max_wait`
/// for the queue to fall below the soft limit, and is then taken if the queue is below `hard_limit`. At the hard
/// limit the producer waits until there is room (`block`) or the item is refused and counted (not `block`).
struct QueuePolicy {
    bool block = true;
    std::uint64_t soft_limit = 16;
    std::uint64_t hard_limit = 32;
    std::chrono::milliseconds max_wait{1000};
};

/// Bounded and ordered. The consumer gets the item of the lowest sequence number, but holds it back while the
/// sequence number it expects next is missing, until the queue reaches its soft limit or a drain or close asks
/// for everything; it then writes on and reports the skipped numbers as a gap.
template <class T>
class SessionWriteQueue {
public:
    struct Popped {
        std::uint64_t sequence_no = 0;
        std::uint64_t ticket = 0;  // hand it to `done`
        T item;
        std::uint64_t gap_first = 0;  // sequence numbers [gap_first, gap_first + gap_count) never arrived
        std::uint64_t gap_count = 0;
        bool late = false;  // below a number already written
    };

    void set_policy(const QueuePolicy& policy)
    {
        {
            std::scoped_lock lock(mutex_);
            policy_ = policy;
        }
        changed_.notify_all();
    }

    /// Queues an item; false when it was refused (queue at its hard limit without blocking, or closed).
    bool push(std::uint64_t sequence_no, T item)
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            return false;
        }
        if (heap_.size() >= soft_limit()) {
            changed_.wait_for(lock, policy_.max_wait, [&] { return closed_ || heap_.size() < soft_limit(); });
        }
        if (heap_.size() >= policy_.hard_limit) {
            if (!policy_.block) {
                ++refused_;
                return false;
            }
            // The consumer writes on at the soft limit, so room always comes unless the queue closes.
            changed_.wait(lock, [&] { return closed_ || heap_.size() < policy_.hard_limit; });
        }
        if (closed_) {
            return false;
        }
        const std::uint64_t ticket = next_ticket_++;
        outstanding_.insert(ticket);
        heap_.push(Entry{sequence_no, ticket, std::move(item)});
        if (!expected_) {
            expected_ = sequence_no;  // the first item queued opens the sequence
        }
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    /// Consumer: waits for the next item to write; empty once the queue is closed and empty. Call `done` with its
    /// ticket once it is written; several items may be out at once.
    std::optional<Popped> pop()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return (closed_ && heap_.empty()) || writable(); });
        if (heap_.empty()) {
            return std::nullopt;
        }
        Entry entry = std::move(const_cast<Entry&>(heap_.top()));
        heap_.pop();
        Popped out{entry.sequence_no, entry.ticket, std::move(entry.item), 0, 0, false};
        if (entry.sequence_no < *expected_) {
            out.late = true;
        } else {
            out.gap_first = *expected_;
            out.gap_count = entry.sequence_no - *expected_;
            expected_ = entry.sequence_no + 1;
        }
        lock.unlock();
        changed_.notify_all();  // room for waiting producers
        return out;
    }

    /// Consumer: the item of `ticket` is written (or given up).
    void done(std::uint64_t ticket)
    {
        {
            std::scoped_lock lock(mutex_);
            outstanding_.erase(ticket);
        }
        changed_.notify_all();
    }

    /// Waits until every item queued before the call is written; the consumer writes on without holding back
    /// meanwhile.
    void drain()
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = next_ticket_;
        ++draining_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return outstanding_.empty() || *outstanding_.begin() >= target; });
        --draining_;
    }

    /// No more items are taken; waiting producers are refused and the consumer empties the queue.
    void close()
    {
        {
            std::scoped_lock lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    /// Consumer failed for good: closes the queue and discards what it holds, so nobody waits for it. Returns the
    /// number of items discarded.
    std::uint64_t abandon()
    {
        std::uint64_t lost = 0;
        {
            std::scoped_lock lock(mutex_);
            closed_ = true;
            lost = heap_.size();
            heap_ = {};
            outstanding_.clear();
        }
        changed_.notify_all();
        return lost;
    }

    std::uint64_t size() const
    {
        std::scoped_lock lock(mutex_);
        return heap_.size();
    }

    /// Items refused at the hard limit so far.
    std::uint64_t refused() const
    {
        std::scoped_lock lock(mutex_);
        return refused_;
    }

private:
    struct Entry {
        std::uint64_t sequence_no;
        std::uint64_t ticket;  // arrival order: equal sequence numbers leave in arrival order
        T item;
        bool operator>(const Entry& other) const
        {
            return std::pair(sequence_no, ticket) > std::pair(other.sequence_no, other.ticket);
        }
    };

    // A soft limit above the hard one would let blocked producers wait for a consumer that holds back.
    std::uint64_t soft_limit() const { return std::min(policy_.soft_limit, policy_.hard_limit); }

    bool writable() const
    {
        return !heap_.empty() &&
               (heap_.top().sequence_no <= *expected_ || closed_ || draining_ > 0 || heap_.size() >= soft_limit());
    }

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    QueuePolicy policy_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap_;
    std::set<std::uint64_t> outstanding_;  // tickets queued or handed out and not done
    std::optional<std::uint64_t> expected_;  // next sequence number to write
    std::uint64_t next_ticket_ = 0;
    std::uint64_t refused_ = 0;
    int draining_ = 0;
    bool closed_ = false;
};

}  // namespace halvex::data::detail
