#include <halvex/common/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/pool_settings.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_role.hpp>

#include "exception_text.hpp"

namespace halvex::common {
namespace {

/// Pools made by createThreadPool, joined by the shut-down sweep.
struct Registry {
    std::mutex mutex;  // guards pools
    std::vector<std::shared_ptr<HalvexThreadPool>> pools;
};

Registry& registry()
{
    // The logger is made before the registry, so it is destroyed after it: joining pools at exit may log.
    static auto* const logger = halvex::get_logger();
    (void)logger;
    static Registry instance;
    return instance;
}

}  // namespace

namespace detail {

/// The jobs of one waited-for batch: how many have not ended yet, and the first failure.
class PoolBatch {
public:
    explicit PoolBatch(std::size_t count) : pending_(count) {}

    void finish(std::exception_ptr error)
    {
        std::scoped_lock lock(mutex_);
        if (error && !error_) {
            error_ = std::move(error);
        }
        if (--pending_ == 0) {
            done_.notify_all();
        }
    }

    /// Waits for every job and rethrows the first failure.
    void wait()
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
        // The caller takes the failure over: the batch, which a worker may destroy last, keeps no share of it, so
        // the exception is freed on the caller's thread after its handler ran, never under it on a worker's.
        if (std::exception_ptr error = std::exchange(error_, nullptr)) {
            lock.unlock();
            std::rethrow_exception(error);
        }
    }

private:
    std::mutex mutex_;  // guards pending_ and error_
    std::condition_variable done_;
    std::size_t pending_;
    std::exception_ptr error_;
};

struct PoolTask {
    std::function<void()> job;
    std::shared_ptr<PoolBatch> batch;  // null for a job nobody waits for
};

}  // namespace detail

using detail::PoolBatch;
using detail::PoolTask;

struct HalvexThreadPool::Impl {
    std::string name;
    std::size_t count = 0;

    mutable std::mutex mutex;           // guards queue, running, join_started and joined
    std::condition_variable work;       // workers: a job arrived or the pool stops
    std::condition_variable join_done;  // later joiners: the first join ended
    std::deque<PoolTask> queue;
    std::atomic<bool> running{true};
    bool join_started = false;
    bool joined = false;

    std::vector<std::thread> threads;  // written by the constructor and the first join only

    static thread_local const Impl* current;  // the pool whose worker runs on this thread

    /// Runs a task with no lock held; the job is destroyed before its waiter is told.
    void execute(PoolTask& task) const
    {
        std::exception_ptr error;
        try {
            task.job();
        } catch (...) {
            error = std::current_exception();
        }
        task.job = nullptr;
        if (task.batch) {
            task.batch->finish(std::move(error));
        } else if (error) {
            halvex::log_error("A job on thread pool '" + name + "' failed: " + detail::describe(error));
        }
    }

    /// Takes a queued task of `batch`, if one is still waiting and the pool runs.
    std::optional<PoolTask> take_of(const PoolBatch* batch)
    {
        std::scoped_lock lock(mutex);
        if (!running) {
            return std::nullopt;
        }
        const auto it = std::find_if(queue.begin(), queue.end(),
                                     [&](const PoolTask& t) { return t.batch.get() == batch; });
        if (it == queue.end()) {
            return std::nullopt;
        }
        PoolTask task = std::move(*it);
        queue.erase(it);
        return task;
    }

    /// Queues tasks; throws exception_invalid_state once a join has begun.
    void post(std::vector<PoolTask>&& tasks)
    {
        bool accepted = false;
        {
            std::scoped_lock lock(mutex);
            if (running) {
                for (auto& task : tasks) {
                    queue.push_back(std::move(task));
                }
                accepted = true;
            }
        }
        if (!accepted) {
            throw exception_invalid_state(to_wmsg("Thread pool '" + name + "' is joined and takes no more jobs"), 1);
        }
        if (tasks.size() == 1) {
            work.notify_one();
        } else {
            work.notify_all();
        }
    }

    /// Tells the waiters of jobs that will never run; the others are counted in a warning.
    void abandon(std::deque<PoolTask>&& left) const
    {
        std::size_t unwaited = 0;
        for (auto& task : left) {
            task.job = nullptr;
            if (task.batch) {
                task.batch->finish(std::make_exception_ptr(
                    exception_invalid_state(to_wmsg("Thread pool '" + name + "' was joined before the job ran"), 1)));
            } else {
                ++unwaited;
            }
        }
        if (unwaited != 0) {
            halvex::log_warning("Thread pool '" + name + "' dropped " + std::to_string(unwaited) +
                                " queued jobs when it was joined");
        }
    }

    // Body of every worker thread.
    static void worker(const std::shared_ptr<Impl>& self, int priority, const std::string& scheduler,
                       const std::vector<unsigned>& cores, const std::string& thread_name)
    {
        current = self.get();
        apply_thread_role(thread_role{priority, scheduler, cores, true}, thread_name);
        try {
            std::unique_lock lock(self->mutex);
            while (true) {
                self->work.wait(lock, [&] { return !self->running || !self->queue.empty(); });
                if (!self->running) {
                    break;
                }
                PoolTask task = std::move(self->queue.front());
                self->queue.pop_front();
                lock.unlock();
                self->execute(task);
                lock.lock();
            }
        } catch (...) {
            // Only a failing lock or wait gets here; the other workers go on.
            halvex::log_error("Thread '" + thread_name + "' ended: " + detail::describe(std::current_exception()));
        }
    }
};

thread_local const HalvexThreadPool::Impl* HalvexThreadPool::Impl::current = nullptr;

HalvexThreadPool::HalvexThreadPool(std::uint64_t count, int priority, SchedulerName scheduler,
                                   std::vector<unsigned> cores, PoolName name)
    : impl_(std::make_shared<Impl>())
{
    impl_->name = name.str();
    if (count < 1) {
        throw exception_invalid_argument(
            "Thread pool '" + name.str() + "' needs at least 1 thread, not " + std::to_string(count), 1);
    }
    if (literals::pthread_scheduler_types.count(scheduler.str()) == 0) {
        throw exception_invalid_argument(
            "Thread pool '" + name.str() + "': unknown scheduler '" + scheduler.str() + "'", 1);
    }
    impl_->count = static_cast<std::size_t>(count);
    halvex::log_debug("Starting thread pool " + impl_->name + " with " + std::to_string(count) + " threads...");
    impl_->threads.reserve(impl_->count);
    try {
        for (std::size_t i = 0; i < impl_->count; ++i) {
            impl_->threads.emplace_back(&Impl::worker, impl_, priority, scheduler.str(), cores,
                                        impl_->name + "_" + std::to_string(i));
        }
    } catch (...) {
        join();  // the threads already started end before the failure goes on
        throw;
    }
}

HalvexThreadPool::~HalvexThreadPool()
{
    join();
    const auto self = std::this_thread::get_id();
    for (auto& thread : impl_->threads) {
        if (!thread.joinable()) {
            continue;
        }
        if (thread.get_id() == self) {
            // The pool's last reference went inside one of its own jobs: this worker cannot join itself. It
            // holds the shared state and ends as soon as that job returns.
            thread.detach();
        } else {
            thread.join();  // a worker that joined the pool from its own job was left out of that join
        }
    }
}

std::shared_ptr<HalvexThreadPool> HalvexThreadPool::createThreadPool(int count, int priority, SchedulerName scheduler,
                                                                     std::vector<unsigned> cores, PoolName name)
{
    if (count < 1) {
        throw exception_invalid_argument(
            "Thread pool '" + name.str() + "' needs at least 1 thread, not " + std::to_string(count), 1);
    }
    auto pool = std::make_shared<HalvexThreadPool>(static_cast<std::uint64_t>(count), priority, std::move(scheduler),
                                                   std::move(cores), std::move(name));
    auto& reg = registry();
    std::scoped_lock lock(reg.mutex);
    reg.pools.push_back(pool);
    return pool;
}

std::shared_ptr<HalvexThreadPool> HalvexThreadPool::globalInstance()
{
    // The logger is made before the holder, so it is destroyed after it: joining the pool at exit may log.
    static auto* const logger = halvex::get_logger();
    (void)logger;
    // Guards pool. Held on purpose while the pool is made (settings read, registry entered), so concurrent
    // first callers wait for one pool instead of making several.
    static std::mutex mutex;
    static std::shared_ptr<HalvexThreadPool> pool;
    std::scoped_lock lock(mutex);
    if (!pool) {
        namespace keys = literals_settings_file;
        const auto settings = read_pool_settings(keys::processing_thread_core_affinity, keys::processing_thread_sched,
                                                 keys::processing_thread_prio, keys::global_worker_thread_count);
        pool = createThreadPool(settings.count, settings.priority, SchedulerName(settings.scheduler), settings.cores,
                                PoolName("GlobalThreadPool"));
    }
    return pool;
}

void HalvexThreadPool::joinAllThreadPools()
{
    std::vector<std::shared_ptr<HalvexThreadPool>> pools;
    {
        auto& reg = registry();
        std::scoped_lock lock(reg.mutex);
        pools.swap(reg.pools);
    }
    // Joined with the registry unlocked: a job that is finishing may still create a pool.
    for (const auto& pool : pools) {
        if (!pool->isJoined()) {
            pool->join();
        }
    }
}

std::size_t HalvexThreadPool::registeredPoolCount()
{
    auto& reg = registry();
    std::scoped_lock lock(reg.mutex);
    return reg.pools.size();
}

void HalvexThreadPool::batch_execute(std::vector<std::function<void()>>& jobs)
{
    if (jobs.empty()) {
        return;
    }
    if (!impl_->running) {
        throw exception_invalid_state(to_wmsg("Thread pool '" + impl_->name + "' is joined and takes no more jobs"), 1);
    }
    std::vector<PoolTask> tasks;
    tasks.reserve(jobs.size());
    for (auto& job : jobs) {
        tasks.push_back({std::move(job), nullptr});
        job = nullptr;
    }
    try {
        impl_->post(std::move(tasks));
    } catch (...) {
        // Joined in the meantime: hand the jobs back untouched.
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            jobs[i] = std::move(tasks[i].job);
        }
        throw;
    }
}

void HalvexThreadPool::join()
{
    auto& s = *impl_;
    const bool on_own_worker = Impl::current == impl_.get();
    std::deque<PoolTask> left;
    {
        std::unique_lock lock(s.mutex);
        if (s.join_started) {
            if (!on_own_worker) {
                s.join_done.wait(lock, [&] { return s.joined; });
            }
            return;
        }
        s.join_started = true;
        s.running = false;
        left.swap(s.queue);
    }
    s.work.notify_all();
    // Before the workers are joined: a worker may wait on a batch of its own whose jobs are among these.
    s.abandon(std::move(left));
    const auto self = std::this_thread::get_id();
    for (auto& thread : s.threads) {
        if (thread.joinable() && thread.get_id() != self) {
            thread.join();
        }
    }
    {
        std::scoped_lock lock(s.mutex);
        s.joined = true;
    }
    s.join_done.notify_all();
}

bool HalvexThreadPool::isJoined() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->joined;
}

std::string HalvexThreadPool::getName() const
{
    return impl_->name;
}

std::size_t HalvexThreadPool::threadCount() const
{
    return impl_->count;
}

std::size_t HalvexThreadPool::queuedJobCount() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->queue.size();
}

bool HalvexThreadPool::isWorkerThread() const
{
    return Impl::current == impl_.get();
}

namespace detail {

void run_jobs(const std::shared_ptr<HalvexThreadPool>& pool, std::vector<std::function<void()>> jobs, bool wait)
{
    if (!pool) {
        throw exception_invalid_argument("No thread pool to run the jobs on", 1);
    }
    if (jobs.empty()) {
        return;
    }
    auto& impl = *pool->impl_;
    const auto batch = wait ? std::make_shared<PoolBatch>(jobs.size()) : nullptr;
    std::vector<PoolTask> tasks;
    tasks.reserve(jobs.size());
    for (auto& job : jobs) {
        tasks.push_back({std::move(job), batch});
    }
    impl.post(std::move(tasks));
    if (!wait) {
        return;
    }
    if (HalvexThreadPool::Impl::current == &impl) {
        // A worker waiting for its own pool: run what is still queued of this batch, so nesting cannot
        // use up every worker.
        while (auto task = impl.take_of(batch.get())) {
            impl.execute(*task);
        }
    }
    batch->wait();
}

}  // namespace detail

void runSingleOnThreadPool(std::function<void()> job, const std::shared_ptr<HalvexThreadPool>& pool, bool wait)
{
    std::vector<std::function<void()>> jobs;
    jobs.push_back(std::move(job));
    detail::run_jobs(pool, std::move(jobs), wait);
}

void runSingleOnGlobalThreadPool(std::function<void()> job, bool wait)
{
    runSingleOnThreadPool(std::move(job), HalvexThreadPool::globalInstance(), wait);
}

}  // namespace halvex::common
