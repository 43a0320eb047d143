#pragma once
// SessionWritePipeline: carries the measurements written to a session file from its producers through an encoder
// thread to a writer thread, under the file's write-queue policy, and tells when what was accepted is stored.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <halvex/common/bounded_queue.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/data/fwd.hpp>

#include "session_payload.hpp"

namespace halvex::data::detail {

/// When a producer slows down, how long it waits, and what the queue does when full.
struct WriteLimits {
    bool block_when_full = true;  ///< at the hard limit the producer waits (true) or the measurement is refused
    std::size_t soft_limit = 16;  ///< from this many queued measurements on, a producer waits up to `max_wait`
    std::size_t hard_limit = 32;  ///< the queue's capacity; a soft limit above it counts as the hard limit
    std::chrono::milliseconds max_wait{1000};
};

/// The limits of a caller's values: sizes beyond the address space count as its largest, a negative wait as none.
/// Throws exception_invalid_argument "Can't set buffers sizes
/// with zero or smaller" for a zero limit.
WriteLimits write_limits(bool block_when_full, std::uint64_t soft_limit, std::uint64_t hard_limit,
                         std::chrono::milliseconds max_wait);

/// Measurements pushed are encoded on the thread "SessionEncoder" and handed to "SessionWriter", which stores
/// them one by one in the order they were queued. A measurement that does not encode is lost, and counted; the
/// first failure to store one ends the pipeline: the failure is kept for `flush`, whatever is queued is lost, and
/// every push from then on is refused. Thread-safe.
class SessionWritePipeline {
public:
    /// Encodes a measurement for storing; runs on the encoder thread.
    using Encode = std::function<EncodedFrame(const Measurement&)>;
    /// Stores an encoded measurement; runs on the writer thread. A throw ends the pipeline.
    using Store = std::function<void(const EncodedFrame&)>;

    /// Starts both threads in `role`.
    SessionWritePipeline(const WriteLimits& limits, Encode encode, Store store, const common::thread_role& role);
    /// Closes (see `close`).
    ~SessionWritePipeline();
    SessionWritePipeline(const SessionWritePipeline&) = delete;
    SessionWritePipeline& operator=(const SessionWritePipeline&) = delete;

    /// Takes effect at once, also for producers already waiting.
    void set_limits(const WriteLimits& limits);
    /// Queues a measurement: waits while the soft limit is reached, for at most `max_wait`, then queues it, or at
    /// the hard limit waits for room or refuses it, as the limits say. False when it was not taken: refused, the
    /// pipeline closed while the producer waited, or storing has failed.
    bool push(std::shared_ptr<const Measurement> measurement);
    /// Waits until every measurement accepted before the call is stored or lost; measurements pushed meanwhile
    /// are not waited for. Throws the failure that ended the pipeline, if any.
    void flush();
    /// Takes no more measurements (producers waiting for room are refused), stores what is queued, and ends the
    /// threads. Idempotent.
    void close();

    /// Whether storing has failed.
    bool failed() const;
    /// Measurements waiting for the encoder.
    std::size_t queued() const;
    /// Measurements refused by the full queue or lost on the way (not encodable, not storable, or queued when
    /// storing failed).
    std::uint64_t dropped() const;

private:
    // A measurement on its way; its ticket counts it until it is stored or lost.
    struct Queued {
        std::uint64_t ticket = 0;
        std::shared_ptr<const Measurement> measurement;
    };
    struct Encoded {
        std::uint64_t ticket = 0;
        EncodedFrame frame;
    };

    void run_encoder(const common::thread_role& role);
    void run_writer(const common::thread_role& role);
    void finish(std::uint64_t ticket, bool lost);
    void give_up(std::exception_ptr failure);

    Encode encode_;
    Store store_;
    mutable std::mutex mutex_;  // guards the tickets, the counters, the failure and the limits
    WriteLimits limits_;
    std::uint64_t next_ticket_ = 0;
    std::set<std::uint64_t> outstanding_;  // tickets accepted and not yet stored or lost
    std::uint64_t lost_ = 0;
    std::exception_ptr failure_;
    std::condition_variable progress_;  // signalled when `outstanding_` shrinks or storing fails
    common::BoundedQueue<Queued> queue_;
    common::BoundedQueue<Encoded> handoff_;
    std::once_flag closed_;
    std::jthread encoder_;  // the threads last: started once everything above is ready
    std::jthread writer_;
};

}  // namespace halvex::data::detail
