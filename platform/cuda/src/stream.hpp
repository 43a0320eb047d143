#pragma once
// Streams and events. Every piece of queued work gets the next sequence number of its stream; a stream has run its
// work up to done(). Work runs on whichever host thread asks for it (the queuing thread in eager mode, a
// synchronising thread in deferred mode), one piece at a time per stream and always in queue order.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <halvex_cuda/control.hpp>
#include <halvex_cuda/runtime.hpp>

struct CUstream_st;

namespace halvex_cuda::detail {

/// Work of another stream that must have run before a piece of work starts.
struct dependency {
    std::shared_ptr<CUstream_st> stream;
    std::uint64_t seq = 0;
};

/// One recording of an event: the stream and position it marks, and when that position was reached.
struct event_record {
    std::shared_ptr<CUstream_st> stream;
    std::uint64_t seq = 0;
    std::chrono::steady_clock::time_point reached{};          ///< written by the work itself, read once it has run
    std::atomic<std::uint64_t> polled_at{~std::uint64_t{0}};  ///< see CUstream_st::poll
};

}  // namespace halvex_cuda::detail

struct CUstream_st {
    CUstream_st(unsigned int stream_flags, bool legacy_default) noexcept
        : flags(stream_flags), is_legacy_default(legacy_default)
    {
    }

    /// Queues fn after deps and logs it as what; runs it at once in eager mode. Returns its sequence number.
    std::uint64_t enqueue(std::function<void()> fn, std::vector<halvex_cuda::detail::dependency> deps,
                          halvex_cuda::operation what);
    /// Logs what without queueing work, at the current end of the queue.
    void note(halvex_cuda::operation what);
    std::vector<halvex_cuda::operation> operations();
    /// Runs (or waits for another thread to run) the queued work up to seq.
    void run_until(std::uint64_t seq);
    void run_all() { run_until(last()); }
    /// Whether the work up to seq has run. In deferred mode a poll that finds no progress since the poll before it
    /// (polled_at holds where that one stood) runs the next piece first, so that polling code moves on.
    bool poll(std::uint64_t seq, std::atomic<std::uint64_t>& polled_at);
    std::uint64_t last();
    std::uint64_t done();
    /// When work was last queued here, on a clock shared by all streams: device-wide waits run the streams queued
    /// most recently first, the order in which a missing wait between two streams always shows.
    std::uint64_t last_queued();

    std::atomic<std::uint64_t> polled_at{~std::uint64_t{0}};  ///< of cudaStreamQuery

    const unsigned int flags;
    const bool is_legacy_default;

private:
    struct work {
        std::uint64_t seq;
        std::function<void()> fn;
        std::vector<halvex_cuda::detail::dependency> deps;
    };
    std::mutex mutex_;  // guards queue_, last_, done_, last_queued_, draining_, log_
    std::condition_variable changed_;
    std::deque<work> queue_;
    std::uint64_t last_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t last_queued_ = 0;
    bool draining_ = false;  ///< a thread is running this stream's work
    std::vector<halvex_cuda::operation> log_;
};

struct CUevent_st {
    explicit CUevent_st(unsigned int event_flags) noexcept : flags(event_flags) {}
    const unsigned int flags;
    std::mutex mutex;                                           // guards latest
    std::shared_ptr<halvex_cuda::detail::event_record> latest;  ///< null until recorded
};

namespace halvex_cuda::detail {

/// The next tick of the clock that orders queueing across streams.
std::uint64_t next_queue_time() noexcept;
/// The stream behind a handle (null: the legacy default stream), or null for an unknown handle.
std::shared_ptr<CUstream_st> find_stream(cudaStream_t handle);
/// Queues fn on stream with the implicit ordering of the legacy default stream and logs it as kind and name;
/// extra adds further dependencies.
std::uint64_t enqueue_on(const std::shared_ptr<CUstream_st>& stream, operation_kind kind, std::string name,
                         std::function<void()> fn, std::vector<dependency> extra = {});
/// Runs every stream's queued work, the streams queued most recently first.
void synchronize_all();
/// What a free waits for: the queued work of every stream that still has some, the streams queued most recently
/// first; nothing when no work is queued anywhere.
void synchronize_before_free();

}  // namespace halvex_cuda::detail
