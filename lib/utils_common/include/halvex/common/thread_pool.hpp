#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <halvex/common/export.hpp>

namespace halvex::common {

class HalvexThreadPool;

/// The name of a scheduling policy (a key of literals::pthread_scheduler_types). A type of its own, so a
/// scheduler name and a pool name cannot be swapped in a call.
class SchedulerName {
public:
    explicit SchedulerName(std::string name) : name_(std::move(name)) {}
    const std::string& str() const noexcept { return name_; }

private:
    std::string name_;
};

/// The name of a thread pool; its threads are named after it with "_" and their index.
class PoolName {
public:
    explicit PoolName(std::string name) : name_(std::move(name)) {}
    const std::string& str() const noexcept { return name_; }

private:
    std::string name_;
};

namespace detail {
/// Queues `jobs` on `pool` as one batch. With `wait`, returns after every job has run and rethrows the first
/// exception a job threw; a caller that is itself a worker of `pool` runs the batch's still-queued jobs while
/// it waits, so nested batches cannot deadlock. Without `wait`, a job's exception is logged by the worker.
/// Throws exception_invalid_state when the pool is joined (no job queued then), exception_invalid_argument for
/// a null pool.
HALVEX_EXPORT void run_jobs(const std::shared_ptr<HalvexThreadPool>& pool, std::vector<std::function<void()>> jobs,
                            bool wait);
}  // namespace detail

/// A named pool of worker threads that run queued jobs first in, first out. Each worker sets its scheduler,
/// priority, name and processor set before it takes jobs. A job that throws is caught and logged by its worker
/// (or handed to the caller waiting for it). Once joined, the pool refuses new jobs; jobs still queued are
/// never run and their waiting callers get an exception. Thread-safe.
class HALVEX_EXPORT HalvexThreadPool {
public:
    /// Starts `count` workers named `name` + "_" + index. Throws exception_invalid_argument for a count below 1
    /// or a scheduler name that is not known. Not entered in the registry (use `createThreadPool` for that).
    HalvexThreadPool(std::uint64_t count, int priority, SchedulerName scheduler, std::vector<unsigned> cores,
                     PoolName name);
    /// `join()`; jobs still queued are dropped.
    ~HalvexThreadPool();
    HalvexThreadPool(const HalvexThreadPool&) = delete;
    HalvexThreadPool& operator=(const HalvexThreadPool&) = delete;

    /// A shared pool entered in the process-wide registry that `joinAllThreadPools` joins at shut-down.
    /// Reads no settings. Throws as the constructor does.
    static std::shared_ptr<HalvexThreadPool> createThreadPool(int count, int priority, SchedulerName scheduler,
                                                              std::vector<unsigned> cores, PoolName name);
    /// The global background pool "GlobalThreadPool", created from the settings on first use. A failed creation
    /// throws and is tried again by the next call. After the shut-down sweep it stays joined.
    static std::shared_ptr<HalvexThreadPool> globalInstance();
    /// Joins every registered pool that is not joined yet and empties the registry. Any thread except a worker
    /// of a registered pool.
    static void joinAllThreadPools();
    /// The number of pools in the registry.
    static std::size_t registeredPoolCount();

    /// Moves every job of `jobs` into the queue (the vector keeps its length, its elements are left empty) and
    /// wakes all workers; does not wait. Throws exception_invalid_state when the pool is joined (jobs untouched).
    void batch_execute(std::vector<std::function<void()>>& jobs);
    /// Stops the workers after their current job and waits for them; jobs still queued are dropped (a waiting
    /// caller of one gets exception_invalid_state). A second caller waits for the first join to end. Called
    /// from one of the pool's own jobs, it does not wait for that job's worker.
    void join();
    /// True once the workers have been joined.
    bool isJoined() const;
    /// The pool name.
    std::string getName() const;
    /// The number of worker threads.
    std::size_t threadCount() const;
    /// The number of jobs waiting in the queue (for diagnosis; it may change at once).
    std::size_t queuedJobCount() const;
    /// Whether the calling thread is one of this pool's workers.
    bool isWorkerThread() const;

private:
    struct Impl;
    friend void detail::run_jobs(const std::shared_ptr<HalvexThreadPool>&, std::vector<std::function<void()>>, bool);
    std::shared_ptr<Impl> impl_;  // shared with the workers, so a pool released by its own job stays valid
};

/// Queues one job on `pool`. With `wait`, returns after the job has run and rethrows its exception; a caller
/// that is a worker of `pool` runs the job itself if no other worker has taken it yet. Throws as
/// `detail::run_jobs` does.
HALVEX_EXPORT void runSingleOnThreadPool(std::function<void()> job, const std::shared_ptr<HalvexThreadPool>& pool,
                                         bool wait);
/// `runSingleOnThreadPool` on `HalvexThreadPool::globalInstance()`.
HALVEX_EXPORT void runSingleOnGlobalThreadPool(std::function<void()> job, bool wait);

/// Calls `function(item)` once for every item, one job per item, as one batch on `pool`. Each job holds its own
/// copy of its item. With `wait`, returns after every job has run and rethrows the first exception a job threw;
/// `function` is shared by the jobs (not copied) and may run on several threads at once. Without `wait`,
/// `function` is moved into the batch. No items: nothing happens and the pool is not touched.
template <class Item, class Function>
void runOnThreadPool(std::vector<Item>& items, Function function, const std::shared_ptr<HalvexThreadPool>& pool,
                     bool wait)
{
    if (items.empty()) {
        return;
    }
    std::vector<std::function<void()>> jobs;
    jobs.reserve(items.size());
    if (wait) {
        for (const auto& item : items) {
            jobs.emplace_back([&function, item]() mutable { function(item); });
        }
    } else {
        auto shared = std::make_shared<Function>(std::move(function));
        for (const auto& item : items) {
            jobs.emplace_back([shared, item]() mutable { (*shared)(item); });
        }
    }
    detail::run_jobs(pool, std::move(jobs), wait);
}

}  // namespace halvex::common
