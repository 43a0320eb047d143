/*
 * Backs the CUDA stream and event calls with in-order queues of host closures, an event being a
 * mark on a position in such a queue. Handles are looked up in a process-wide registry; enqueue_on
 * adds the implicit waits between the default stream and blocking streams, then enqueue numbers,
 * logs and stores the work. run_until runs it on the calling thread after its dependencies, at
 * once in eager mode, otherwise when a caller synchronises, polls, frees or destroys. The registry
 * lock may be held while a stream's mutex is taken, not the reverse, and neither is held while
 * queued work runs.
 */
#include "stream.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "runtime_state.hpp"

namespace halvex_cuda::detail {
namespace {

/// Live streams and events by handle; handles of destroyed ones are unknown from then on.
struct handle_registry {
    std::mutex mutex;  // guards streams and events
    std::unordered_map<CUstream_st*, std::shared_ptr<CUstream_st>> streams;
    std::unordered_map<CUevent_st*, std::shared_ptr<CUevent_st>> events;
    // Kept out of the streams map, so code that walks the map has to add this one by hand, as both
    // synchronize functions do. Being const, it can be read without the mutex.
    const std::shared_ptr<CUstream_st> legacy_default = std::make_shared<CUstream_st>(cudaStreamDefault, true);
};

handle_registry& registry()
{
    // Never destroyed, like the rest of the runtime state.
    static handle_registry* r = new handle_registry();
    return *r;
}

// Null for a handle that is not registered. The copy of the shared pointer is made under the lock,
// so the event outlives a cudaEventDestroy on another thread while the caller still uses it.
std::shared_ptr<CUevent_st> find_event(cudaEvent_t handle)
{
    auto& r = registry();
    std::scoped_lock lock(r.mutex);
    auto it = r.events.find(handle);
    return it == r.events.end() ? nullptr : it->second;
}

// The caller gets its own reference to the recording, which stays intact when the event is
// recorded again, since that swaps the pointer and leaves the old object alone. Null when the
// event was never recorded.
std::shared_ptr<event_record> latest_record(CUevent_st& event)
{
    std::scoped_lock lock(event.mutex);
    return event.latest;
}

/// The calling host thread's default stream behind cudaStreamPerThread: a blocking stream, made on first use and
/// listed with the others so the legacy default stream and device-wide synchronisation see its work. Work still
/// queued when the thread ends runs then.
class per_thread_stream {
public:
    ~per_thread_stream()
    {
        if (!stream_) {
            return;
        }
        // Runs before the registry lock is taken, because the queued work may itself look up
        // handles, and the mutex is not recursive.
        stream_->run_all();
        auto& r = registry();
        std::scoped_lock lock(r.mutex);
        r.streams.erase(stream_.get());
    }

    std::shared_ptr<CUstream_st> get()
    {
        // A thread that never names cudaStreamPerThread creates no stream, and the destructor then
        // has nothing to run or unlist.
        if (!stream_) {
            stream_ = std::make_shared<CUstream_st>(cudaStreamDefault, false);
            auto& r = registry();
            std::scoped_lock lock(r.mutex);
            r.streams.emplace(stream_.get(), stream_);
        }
        return stream_;
    }

private:
    std::shared_ptr<CUstream_st> stream_;
};

thread_local per_thread_stream tls_per_thread_stream;

}  // namespace

std::shared_ptr<CUstream_st> find_stream(cudaStream_t handle)
{
    // The two special handles are resolved before the lock is taken: the legacy default needs
    // none, and the per-thread stream locks the registry itself on first use, which would deadlock
    // if the lock were already held here.
    auto& r = registry();
    if (handle == nullptr) {
        return r.legacy_default;
    }
    if (handle == cudaStreamPerThread) {
        return tls_per_thread_stream.get();
    }
    std::scoped_lock lock(r.mutex);
    auto it = r.streams.find(handle);
    return it == r.streams.end() ? nullptr : it->second;
}

namespace {

/// Streams by the time their latest work was queued, latest first: the worst order for a missing wait, since the
/// consumer queued after its producer then runs before it.
void latest_first(std::vector<std::shared_ptr<CUstream_st>>& streams)
{
    // The times are read once into keys, because other threads may queue work during the sort and
    // a comparison over changing values would have no consistent order. For example, times 5, 9
    // and 0 give 9, 5, 0; a stream that never had work has time 0 and goes last.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<CUstream_st>>> keyed;
    keyed.reserve(streams.size());
    for (auto& s : streams) {
        keyed.emplace_back(s->last_queued(), std::move(s));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    streams.clear();
    for (auto& [queued, s] : keyed) {
        streams.push_back(std::move(s));
    }
}

// Ticks start at 1, so 0 is left to mean that nothing was ever queued on a stream.
std::atomic<std::uint64_t> queue_clock{0};
/// Pieces of work queued on any stream that have not finished running: a free needs no stream visited when none.
std::atomic<std::uint64_t> unfinished_work{0};

}  // namespace

std::uint64_t next_queue_time() noexcept
{
    return ++queue_clock;
}

// Only the dependencies are worked out here; nothing runs until enqueue. The caller's extra
// dependencies come first in the list and the implicit ones follow. Non-blocking streams get no
// implicit ones.
std::uint64_t enqueue_on(const std::shared_ptr<CUstream_st>& stream, operation_kind kind, std::string name,
                         std::function<void()> fn, std::vector<dependency> extra)
{
    auto& r = registry();
    std::vector<dependency> deps = std::move(extra);
    // The legacy default stream waits for all earlier work of blocking streams, and they wait for its earlier work.
    if (stream->is_legacy_default) {
        std::vector<std::shared_ptr<CUstream_st>> blocking;
        {
            // The lock covers just the copying of the list; the shared pointers keep the streams
            // alive for the loop below even if a handle is destroyed meanwhile.
            std::scoped_lock lock(r.mutex);
            for (auto& [handle, s] : r.streams) {
                if ((s->flags & cudaStreamNonBlocking) == 0) {
                    blocking.push_back(s);
                }
            }
        }
        latest_first(blocking);
        for (auto& s : blocking) {
            // Finished streams are skipped to keep the list short. Should the work finish right
            // after this test, the dependency does no harm, since run_until returns at once for a
            // position already reached.
            if (auto seq = s->last(); seq > s->done()) {
                deps.push_back({s, seq});
            }
        }
    } else if ((stream->flags & cudaStreamNonBlocking) == 0) {
        // One dependency on the newest unfinished position covers all the earlier work of the
        // default stream, because a stream runs in queue order.
        if (auto seq = r.legacy_default->last(); seq > r.legacy_default->done()) {
            deps.push_back({r.legacy_default, seq});
        }
    }
    // The position 0 is a placeholder; enqueue replaces it with the real sequence number.
    return stream->enqueue(std::move(fn), std::move(deps), operation{kind, std::move(name), 0});
}

void synchronize_before_free()
{
    // The counter goes up before work enters a queue and comes down after the work is marked done,
    // so zero means that no queued work can still touch the block.
    if (unfinished_work.load() == 0) {
        return;
    }
    // Only streams with work still queued can touch the block; a pool may hold thousands of idle ones, and freeing
    // every block of a large plug-in after visiting each of them took minutes.
    auto& r = registry();
    std::vector<std::shared_ptr<CUstream_st>> busy;
    {
        std::scoped_lock lock(r.mutex);
        for (auto& [handle, s] : r.streams) {
            if (s->last() > s->done()) {
                busy.push_back(s);
            }
        }
    }
    if (r.legacy_default->last() > r.legacy_default->done()) {
        busy.push_back(r.legacy_default);
    }
    latest_first(busy);
    // Runs with the registry lock released, from the snapshot taken above. Running one stream may
    // already have finished others through dependencies, and run_all then returns at once for
    // those.
    for (auto& s : busy) {
        s->run_all();
    }
}

void synchronize_all()
{
    // Takes a snapshot: a stream created after the lock is released is not visited. Idle streams
    // are included, since running them costs only a look at two counters.
    auto& r = registry();
    std::vector<std::shared_ptr<CUstream_st>> all;
    {
        std::scoped_lock lock(r.mutex);
        all.reserve(r.streams.size() + 1);
        for (auto& [handle, s] : r.streams) {
            all.push_back(s);
        }
    }
    all.push_back(r.legacy_default);
    latest_first(all);
    for (auto& s : all) {
        s->run_all();
    }
}

}  // namespace halvex_cuda::detail

using halvex_cuda::detail::dependency;
using halvex_cuda::detail::enter;
using halvex_cuda::detail::enter_device;
using halvex_cuda::detail::find_event;
using halvex_cuda::detail::find_stream;
using halvex_cuda::detail::record;
using halvex_cuda::detail::registry;
using halvex_cuda::detail::runtime_state;

// Numbering, queueing and logging happen under one lock, so sequence numbers, queue order and log
// order agree even when several threads queue on the same stream.
std::uint64_t CUstream_st::enqueue(std::function<void()> fn, std::vector<dependency> deps, halvex_cuda::operation what)
{
    std::uint64_t seq = 0;
    {
        std::scoped_lock lock(mutex_);
        seq = ++last_;
        ++halvex_cuda::detail::unfinished_work;
        // Taken while mutex_ is held, so the time stored for a stream never goes backwards.
        last_queued_ = halvex_cuda::detail::next_queue_time();
        queue_.push_back(work{seq, std::move(fn), std::move(deps)});
        what.position = seq;
        log_.push_back(std::move(what));
    }
    if (runtime_state::instance().mode.load(std::memory_order_relaxed) == halvex_cuda::stream_mode::eager) {
        // Also runs whatever was queued before. If work 1 to 3 was left over from deferred mode,
        // queueing work 4 in eager mode runs all four, in order.
        run_until(seq);
    }
    return seq;
}

// Needs seq to be no greater than last_, as otherwise the loop would reach an empty queue. Returns
// at once when the position has already been reached.
void CUstream_st::run_until(std::uint64_t seq)
{
    std::unique_lock lock(mutex_);
    while (done_ < seq) {
        if (draining_) {
            // Another thread runs this stream; work that this thread needs earlier is never behind it, because a
            // dependency always names work queued before the work that depends on it.
            changed_.wait(lock, [&] { return done_ >= seq || !draining_; });
            continue;
        }
        // Claims the stream for this thread. The mutex is released below while the work runs, so
        // this flag is what keeps a second thread from starting the next piece early.
        draining_ = true;
        work next = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked so that other threads can queue work or read the counters meanwhile, and so
        // that running a dependency never holds two stream mutexes at once.
        lock.unlock();
        // Each dependency is either run right here on this thread or waited for if another thread
        // is running that stream.
        for (auto& d : next.deps) {
            d.stream->run_until(d.seq);
        }
        next.fn();
        const std::uint64_t finished = next.seq;
        next = work{};  // drop captured references before the stream counts the work as done
        lock.lock();
        // Set under the mutex after the work ran, so a thread that sees done() reach a position
        // also sees what that work wrote, such as the time in an event_record.
        done_ = finished;
        --halvex_cuda::detail::unfinished_work;
        draining_ = false;
        changed_.notify_all();
    }
}

void CUstream_st::note(halvex_cuda::operation what)
{
    std::scoped_lock lock(mutex_);
    // Shares the number of the newest queued work and uses up none: after three pieces a note gets
    // position 3 and the next piece still gets 4. On a stream without work the position is 0.
    what.position = last_;
    log_.push_back(std::move(what));
}

std::vector<halvex_cuda::operation> CUstream_st::operations()
{
    std::scoped_lock lock(mutex_);
    return log_;
}

std::uint64_t CUstream_st::last()
{
    std::scoped_lock lock(mutex_);
    return last_;
}

// For example, with done_ at 3 and seq 5 in deferred mode, the first poll stores 3 and returns
// false; the second finds 3 again, runs work 4 and returns false; the third stores 4; the fourth
// runs work 5 and returns true. The initial polled_at of all ones matches no real position, so a
// first poll runs nothing.
bool CUstream_st::poll(std::uint64_t seq, std::atomic<std::uint64_t>& polled)
{
    std::uint64_t now = 0;
    {
        std::scoped_lock lock(mutex_);
        if (done_ >= seq) {
            return true;
        }
        now = done_;
    }
    if (runtime_state::instance().mode.load() != halvex_cuda::stream_mode::deferred || polled.exchange(now) != now) {
        return false;
    }
    // Within the queue, because now was below seq. If another thread has advanced the stream
    // since, this returns without running more.
    run_until(now + 1);
    return done() >= seq;
}

std::uint64_t CUstream_st::last_queued()
{
    std::scoped_lock lock(mutex_);
    return last_queued_;
}

std::uint64_t CUstream_st::done()
{
    std::scoped_lock lock(mutex_);
    return done_;
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) noexcept
{
    return cudaStreamCreateWithFlags(stream, cudaStreamDefault);
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) noexcept
{
    // cudaStreamCreate forwards here, so the name is chosen by the flags to let a failure injected
    // for that call take effect.
    if (auto status = enter_device(flags == cudaStreamDefault ? "cudaStreamCreate" : "cudaStreamCreateWithFlags");
        status != cudaSuccess) {
        return status;
    }
    if (stream == nullptr || (flags & ~cudaStreamNonBlocking) != 0) {
        return record(cudaErrorInvalidValue);
    }
    auto s = std::make_shared<CUstream_st>(flags, false);
    auto& r = registry();
    std::scoped_lock lock(r.mutex);
    r.streams.emplace(s.get(), s);
    *stream = s.get();
    return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) noexcept
{
    if (auto status = enter("cudaStreamDestroy"); status != cudaSuccess) {
        return status;
    }
    // find_stream would resolve both of these to real streams, so they have to be refused before
    // the lookup.
    if (stream == nullptr || stream == cudaStreamPerThread) {
        return record(cudaErrorInvalidResourceHandle);
    }
    auto s = find_stream(stream);
    if (!s) {
        return record(cudaErrorInvalidResourceHandle);
    }
    // The runtime lets queued work finish after the handle is gone; running it now keeps that promise.
    s->run_all();
    auto& r = registry();
    std::scoped_lock lock(r.mutex);
    r.streams.erase(stream);
    return cudaSuccess;
}

cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags) noexcept
{
    if (auto status = enter("cudaStreamGetFlags"); status != cudaSuccess) {
        return status;
    }
    auto s = find_stream(stream);
    if (!s) {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (flags == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    *flags = s->flags;
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) noexcept
{
    if (auto status = enter("cudaStreamSynchronize"); status != cudaSuccess) {
        return status;
    }
    auto s = find_stream(stream);
    if (!s) {
        return record(cudaErrorInvalidResourceHandle);
    }
    s->run_all();
    return cudaSuccess;
}

cudaError_t cudaStreamQuery(cudaStream_t stream) noexcept
{
    if (auto status = enter("cudaStreamQuery"); status != cudaSuccess) {
        return status;
    }
    auto s = find_stream(stream);
    if (!s) {
        return record(cudaErrorInvalidResourceHandle);
    }
    // The target is the end of the queue at the time of this call, so work queued between two
    // queries moves it. A stream without work has both counters at 0 and is ready. Not being ready
    // is returned without being recorded as an error.
    return s->poll(s->last(), s->polled_at) ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) noexcept
{
    if (auto status = enter("cudaStreamWaitEvent"); status != cudaSuccess) {
        return status;
    }
    auto s = find_stream(stream);
    auto e = find_event(event);
    if (!s || !e) {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (flags != 0) {
        return record(cudaErrorInvalidValue);
    }
    // The wait is for the recording current now; a later record of the same event does not change it.
    auto rec = halvex_cuda::detail::latest_record(*e);
    std::vector<dependency> deps;
    // Work on the same stream is in order already, and an event never recorded gives nothing to
    // wait for. The empty piece of work is queued even then, so the wait appears in the log.
    if (rec && rec->stream != s) {
        deps.push_back({rec->stream, rec->seq});
    }
    halvex_cuda::detail::enqueue_on(
        s, halvex_cuda::operation_kind::event_wait, "cudaStreamWaitEvent", [] {}, std::move(deps));
    return cudaSuccess;
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* user_data) noexcept
{
    if (auto status = enter("cudaLaunchHostFunc"); status != cudaSuccess) {
        return status;
    }
    auto s = find_stream(stream);
    if (!s) {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (fn == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    halvex_cuda::detail::enqueue_on(s, halvex_cuda::operation_kind::host_function, "cudaLaunchHostFunc",
                                    [fn, user_data] { fn(user_data); });
    return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) noexcept
{
    return cudaEventCreateWithFlags(event, cudaEventDefault);
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) noexcept
{
    if (auto status = enter_device(flags == cudaEventDefault ? "cudaEventCreate" : "cudaEventCreateWithFlags");
        status != cudaSuccess) {
        return status;
    }
    if (event == nullptr || (flags & ~(cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess)) != 0) {
        return record(cudaErrorInvalidValue);
    }
    if ((flags & cudaEventInterprocess) != 0) {
        return record(cudaErrorNotSupported);
    }
    {
        auto& s = runtime_state::instance();
        std::scoped_lock lock(s.mutex);
        // Comes after the argument checks, so a call with bad flags does not use up an injected
        // failure. With the counter at 2, the next two valid calls fail and the third succeeds.
        if (s.fail_event_creations > 0) {
            --s.fail_event_creations;
            return record(s.event_creation_status);
        }
    }
    auto e = std::make_shared<CUevent_st>(flags);
    auto& r = registry();
    std::scoped_lock lock(r.mutex);
    r.events.emplace(e.get(), e);
    *event = e.get();
    return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) noexcept
{
    if (auto status = enter("cudaEventDestroy"); status != cudaSuccess) {
        return status;
    }
    auto& r = registry();
    std::scoped_lock lock(r.mutex);
    // Work that records or waits for the event holds what it needs, so the handle may go at once.
    if (r.events.erase(event) == 0) {
        return record(cudaErrorInvalidResourceHandle);
    }
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) noexcept
{
    if (auto status = enter("cudaEventRecord"); status != cudaSuccess) {
        return status;
    }
    auto s = find_stream(stream);
    auto e = find_event(event);
    if (!s || !e) {
        return record(cudaErrorInvalidResourceHandle);
    }
    // The queued closure holds the record and the record holds the stream, a cycle that ends when
    // run_until clears the finished work. In eager mode the work has already run by the time the
    // record is published.
    auto rec = std::make_shared<halvex_cuda::detail::event_record>();
    rec->stream = s;
    // The record is published only after it has its position, so no reader sees a half-made one.
    rec->seq = halvex_cuda::detail::enqueue_on(s, halvex_cuda::operation_kind::event_record, "cudaEventRecord",
                                               [rec] { rec->reached = std::chrono::steady_clock::now(); });
    std::scoped_lock lock(e->mutex);
    e->latest = std::move(rec);
    return cudaSuccess;
}

cudaError_t cudaEventQuery(cudaEvent_t event) noexcept
{
    if (auto status = enter("cudaEventQuery"); status != cudaSuccess) {
        return status;
    }
    auto e = find_event(event);
    if (!e) {
        return record(cudaErrorInvalidResourceHandle);
    }
    auto rec = halvex_cuda::detail::latest_record(*e);
    // An event that was never recorded counts as complete. The poll position is kept per
    // recording, so recording again starts afresh.
    if (!rec || rec->stream->poll(rec->seq, rec->polled_at)) {
        return cudaSuccess;
    }
    return cudaErrorNotReady;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) noexcept
{
    if (auto status = enter("cudaEventSynchronize"); status != cudaSuccess) {
        return status;
    }
    auto e = find_event(event);
    if (!e) {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (auto rec = halvex_cuda::detail::latest_record(*e)) {
        rec->stream->run_until(rec->seq);
    }
    return cudaSuccess;
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) noexcept
{
    if (auto status = enter("cudaEventElapsedTime"); status != cudaSuccess) {
        return status;
    }
    auto a = find_event(start);
    auto b = find_event(end);
    if (!a || !b || ((a->flags | b->flags) & cudaEventDisableTiming) != 0) {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (ms == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    auto ra = halvex_cuda::detail::latest_record(*a);
    auto rb = halvex_cuda::detail::latest_record(*b);
    if (!ra || !rb) {
        return record(cudaErrorInvalidResourceHandle);
    }
    // Only looks and runs nothing, so in deferred mode both recordings must first be reached by a
    // synchronise or by polling. This test must precede the reads of reached, which the work
    // itself writes. The result is negative if end was reached before start.
    if (ra->stream->done() < ra->seq || rb->stream->done() < rb->seq) {
        return record(cudaErrorNotReady);
    }
    *ms = std::chrono::duration<float, std::milli>(rb->reached - ra->reached).count();
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() noexcept
{
    if (auto status = enter_device("cudaDeviceSynchronize"); status != cudaSuccess) {
        return status;
    }
    halvex_cuda::detail::synchronize_all();
    return cudaSuccess;
}

namespace halvex_cuda {

// Skips the entry check, so injected failures do not affect it. The log also holds work that is
// queued but has not run yet.
std::vector<operation> stream_operations(cudaStream_t stream)
{
    auto s = detail::find_stream(stream);
    return s ? s->operations() : std::vector<operation>{};
}

std::size_t count_operations(cudaStream_t stream, operation_kind kind)
{
    std::size_t n = 0;
    for (const auto& op : stream_operations(stream)) {
        n += op.kind == kind ? 1 : 0;
    }
    return n;
}

}  // namespace halvex_cuda
