/*
 * Spreads the indexes of a loop over a fixed set of threads, and copies large blocks that way.
 * parallel_for queues one shared job several times, the workers and the caller take chunks of it
 * from an atomic counter, and the caller returns once all indexes are finished. Once the pool is
 * being shut down at exit, loops run on the caller alone.
 */
#include "worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "runtime_state.hpp"

namespace halvex_cuda::detail {
namespace {

std::atomic<bool> pool_joined{false};

/// One parallel_for call; shared with the helpers, which may start after the caller has already returned.
struct job {
    std::size_t count = 0;
    std::size_t chunk = 1;
    // Points to the caller's function, which may be gone once parallel_for returns. A helper that
    // starts late finds no chunk left and so never follows the pointer.
    const std::function<void(std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;  // guards finished
    std::condition_variable all_done;
    std::size_t finished = 0;

    void work()
    {
        std::size_t done_here = 0;
        for (;;) {
            // Each index is handed out once: a count of 10 with chunk 4 gives 0-3, 4-7 and 8-9,
            // and the next claim gets 12 and stops.
            std::size_t begin = next.fetch_add(chunk);
            if (begin >= count) {
                break;
            }
            std::size_t end = std::min(count, begin + chunk);
            for (std::size_t i = begin; i < end; ++i) {
                (*body)(i);
            }
            done_here += end - begin;
        }
        if (done_here > 0) {
            std::scoped_lock lock(mutex);
            finished += done_here;
            if (finished == count) {
                all_done.notify_all();
            }
        }
    }
};

class worker_pool {
public:
    explicit worker_pool(unsigned int workers)
    {
        threads_.reserve(workers);
        for (unsigned int i = 0; i < workers; ++i) {
            threads_.emplace_back([this](std::stop_token stop) { run(stop); });
        }
    }

    ~worker_pool()
    {
        pool_joined = true;
        for (auto& t : threads_) {
            t.request_stop();
        }
        {
            // Taking the lock keeps the wake-up from slipping between a worker's test of the
            // condition and its sleep, which would leave the join below waiting forever.
            std::scoped_lock lock(mutex_);
            wake_.notify_all();
        }
        threads_.clear();  // joins
    }

    std::size_t size() const { return threads_.size(); }

    void submit(const std::shared_ptr<job>& j, std::size_t helpers)
    {
        std::scoped_lock lock(mutex_);
        for (std::size_t i = 0; i < helpers; ++i) {
            pending_.push_back(j);
        }
        wake_.notify_all();
    }

private:
    void run(std::stop_token stop)
    {
        for (;;) {
            std::shared_ptr<job> j;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop.stop_requested() || !pending_.empty(); });
                // Reached only after a stop request; jobs still pending are worked off first.
                if (pending_.empty()) {
                    return;
                }
                j = std::move(pending_.front());
                pending_.pop_front();
            }
            j->work();
        }
    }

    std::mutex mutex_;  // guards pending_
    std::condition_variable wake_;
    std::deque<std::shared_ptr<job>> pending_;
    std::vector<std::jthread> threads_;
};

worker_pool& pool()
{
    // Joined at exit; afterwards parallel_for runs everything on the caller.
    static worker_pool instance(runtime_state::instance().worker_count);
    return instance;
}

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body)
{
    if (count == 0) {
        return;
    }
    if (count == 1 || pool_joined.load() || runtime_state::instance().worker_count == 0) {
        for (std::size_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
    auto& p = pool();
    // The caller works too, so 3 indexes need at most 2 helpers. With 7 helpers, 10000 indexes
    // give chunks of 10000 / 512 = 19.
    const std::size_t helpers = std::min<std::size_t>(p.size(), count - 1);
    auto j = std::make_shared<job>();
    j->count = count;
    // Many small chunks: on a busy machine a thread that loses its core holds up the end of the grid only by the
    // chunk it has taken.
    j->chunk = std::max<std::size_t>(1, count / ((helpers + 1) * 64));
    j->body = &body;
    p.submit(j, helpers);
    // Since the caller takes chunks itself, the loop finishes even if no worker is free.
    j->work();
    std::unique_lock lock(j->mutex);
    j->all_done.wait(lock, [&] { return j->finished == count; });
}

void copy_bytes(void* dst, const void* src, std::size_t n)
{
    constexpr std::size_t piece = 4 * 1024 * 1024;
    if (n < 2 * piece) {
        std::memcpy(dst, src, n);
        return;
    }
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    // Rounds up: 9 MiB gives 3 pieces of 4, 4 and 1 MiB. The ranges must not overlap, as memcpy
    // requires.
    const std::size_t pieces = (n + piece - 1) / piece;
    parallel_for(pieces, [&](std::size_t i) {
        const std::size_t offset = i * piece;
        std::memcpy(d + offset, s + offset, std::min(piece, n - offset));
    });
}

}  // namespace halvex_cuda::detail
