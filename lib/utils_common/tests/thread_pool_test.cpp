/*
 * Pins down how a worker pool behaves: job order, thread names, what a waiting caller gets back,
 * nested batches, joining, and the registry that lists pools made by the factory. Several tests
 * queue one last job and wait for it, so that earlier jobs on a single worker are finished before
 * plain variables are read. The registry tests share process-wide state and compare exact counts,
 * so they depend on the order in which they are defined and on earlier tests leaving no pool
 * registered.
 */
#include <halvex/common/thread_pool.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/processing_pool.hpp>

#include <halvex/test/thread_gate.hpp>

namespace {

using halvex::common::HalvexThreadPool;
using halvex::common::PoolName;
using halvex::common::SchedulerName;
using halvex::test::Gate;

/// Keeps the plain-text records it receives.
class RecordingSink : public halvex::common::sink {
public:
    // The vector is shared because add_sink takes over the sink itself; the test keeps its own
    // pointer and can read the records after remove_sink.
    explicit RecordingSink(std::shared_ptr<std::vector<std::string>> records) : records_(std::move(records)) {}
    // The test hands this same name to remove_sink, so the two must stay equal.
    std::string get_name() const override { return "recording"; }
    void log(const std::string& text, halvex::common::level) override { records_->push_back(text); }
    // Text that arrives as a wformat or wmessage leaves no record, so a test can only match what
    // was logged as a std::string.
    void log(const halvex::wformat&, halvex::common::level, const std::string&) override {}
    void log(const halvex::wmessage&, halvex::common::level, const std::string&) override {}

private:
    std::shared_ptr<std::vector<std::string>> records_;  // read after the logging threads are done
};

// Uses the constructor, not createThreadPool, which keeps the pool out of the registry: a sweep
// does not join it and registeredPoolCount does not include it.
std::shared_ptr<HalvexThreadPool> make_pool(std::uint64_t count, const std::string& name = "TestPool")
{
    // SCHED_OTHER with priority 0: tests run as root and must not start real-time threads.
    return std::make_shared<HalvexThreadPool>(count, 0, SchedulerName("SCHED_OTHER"), std::vector<unsigned>{},
                                              PoolName(name));
}

// Reports on the calling thread, so it has to run inside a job to give a worker's name. Linux
// keeps at most 15 bytes and a terminator, which fit in the buffer; if the call fails, the zeroed
// buffer yields an empty string.
std::string own_thread_name()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

TEST(ThreadPool, RefusesWorkerCountsBelowOneAndUnknownSchedulers)
{
    EXPECT_THROW(make_pool(0), halvex::common::exception_invalid_argument);
    EXPECT_THROW(HalvexThreadPool::createThreadPool(0, 0, SchedulerName("SCHED_OTHER"), {}, PoolName("Zero")),
                 halvex::common::exception_invalid_argument);
    // A negative count must be refused, not turned into a huge unsigned number of workers.
    EXPECT_THROW(HalvexThreadPool::createThreadPool(-1, 0, SchedulerName("SCHED_OTHER"), {}, PoolName("Negative")),
                 halvex::common::exception_invalid_argument);
    // SCHED_IDLE is a real Linux policy, yet the pool does not accept it.
    EXPECT_THROW(HalvexThreadPool(1, 0, SchedulerName("SCHED_IDLE"), {}, PoolName("Idle")),
                 halvex::common::exception_invalid_argument);
    // A refused creation must leave no entry behind. The count is absolute, so this also needs no
    // pool to be registered before the test.
    EXPECT_EQ(HalvexThreadPool::registeredPoolCount(), 0U);
}

TEST(ThreadPool, OneWorkerRunsJobsInQueuedOrder)
{
    auto pool = make_pool(1);
    std::vector<int> order;  // written by the single worker only
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < 50; ++i) {
        jobs.emplace_back([&order, i] { order.push_back(i); });
    }
    // The functions are moved out of the vector: it keeps its 50 elements, but they are left
    // empty, as the check of the first one shows.
    pool->batch_execute(jobs);
    EXPECT_EQ(jobs.size(), 50U);
    EXPECT_FALSE(jobs.front());
    for (int i = 50; i < 100; ++i) {
        halvex::common::runSingleOnThreadPool([&order, i] { order.push_back(i); }, pool, false);
    }
    halvex::common::runSingleOnThreadPool([] {}, pool, true);  // runs after everything queued before

    // 0 to 49 came through batch_execute and 50 to 99 through single calls, so equality shows that
    // both ways share one first-in, first-out queue.
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(ThreadPool, WorkersAreNamedAfterThePoolWithinFifteenBytes)
{
    std::string short_name;
    std::string long_name;
    // The temporary pool lives until the end of this statement, and waiting makes sure the name is
    // written before it is compared.
    halvex::common::runSingleOnThreadPool([&] { short_name = own_thread_name(); }, make_pool(1, "Short"), true);
    halvex::common::runSingleOnThreadPool([&] { long_name = own_thread_name(); }, make_pool(1, "GlobalThreadPool"),
                                          true);
    // The worker's index follows the pool name after an underscore. "GlobalThreadPool" has 16
    // letters, so the cut at 15 bytes removes the whole suffix and the last letter too.
    EXPECT_EQ(short_name, "Short_0");
    EXPECT_EQ(long_name, "GlobalThreadPoo");
}

TEST(ThreadPool, WaitingCallerGetsTheJobsException)
{
    auto pool = make_pool(2);
    EXPECT_THROW(halvex::common::runSingleOnThreadPool(
                     [] { throw halvex::common::exception_invalid_value(halvex::to_wmsg("bad"), 1); }, pool, true),
                 halvex::common::exception_invalid_value);
    // Calling an empty std::function throws std::bad_function_call, and the waiting caller must
    // receive that as it would any exception of a job.
    EXPECT_THROW(halvex::common::runSingleOnThreadPool(std::function<void()>{}, pool, true), std::bad_function_call);
    bool ran = false;
    // Two failures came before this job; it shows that the pool still accepts and runs work.
    halvex::common::runSingleOnThreadPool([&] { ran = true; }, pool, true);
    EXPECT_TRUE(ran);
}

TEST(ThreadPool, JobThatThrowsUnwatchedIsLoggedAndTheWorkerGoesOn)
{
    auto records = std::make_shared<std::vector<std::string>>();
    halvex::get_logger()->add_sink(std::make_unique<RecordingSink>(records));
    auto pool = make_pool(1, "Logged");
    halvex::common::runSingleOnThreadPool([] { throw std::runtime_error("boom"); }, pool, false);
    // Takes the second way into the queue: batch_execute gets the bare function, and its exception
    // must be caught and logged just the same.
    std::vector<std::function<void()>> raw{[] { throw std::logic_error("raw boom"); }};
    pool->batch_execute(raw);
    bool ran = false;
    // With one worker this job starts after both failing ones, so waiting for it means their
    // failures have been handled before the sink is removed.
    halvex::common::runSingleOnThreadPool([&] { ran = true; }, pool, true);
    EXPECT_TRUE(ran);
    halvex::get_logger()->remove_sink("recording");

    // Looks for a part of a record, so whatever else the logged line contains does not matter.
    const auto logged = [&](const std::string& part) {
        return std::any_of(records->begin(), records->end(),
                           [&](const std::string& r) { return r.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(logged("'Logged' failed: boom"));
    EXPECT_TRUE(logged("'Logged' failed: raw boom"));
}

TEST(RunOnThreadPool, CallsTheFunctionOncePerItemAndWaits)
{
    auto pool = make_pool(3);
    std::vector<int> items(200);
    std::iota(items.begin(), items.end(), 1);
    // Atomic because three workers may run the function at the same time.
    std::atomic<long> sum{0};
    std::atomic<int> calls{0};
    halvex::common::runOnThreadPool(
        items,
        [&](int item) {
            sum += item;
            ++calls;
        },
        pool, true);
    EXPECT_EQ(calls.load(), 200);
    // 1 + 2 + ... + 200 = 20100. Together with the call count this catches an item that was
    // skipped while another ran twice.
    EXPECT_EQ(sum.load(), 200L * 201L / 2L);

    // With no items the pool is not needed: a null pool pointer must be accepted and the call must
    // return without running the function.
    std::vector<int> none;
    halvex::common::runOnThreadPool(
        none, [](int) { FAIL(); }, std::shared_ptr<HalvexThreadPool>{}, true);
}

TEST(RunOnThreadPool, RethrowsAFailureOnlyAfterEveryJobEnded)
{
    auto pool = make_pool(2);
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7};
    std::atomic<int> finished{0};
    EXPECT_THROW(halvex::common::runOnThreadPool(
                     items,
                     [&](int item) {
                         if (item == 3) {
                             // Counted before the throw, so the failing item is part of the
                             // expected total of 8.
                             ++finished;
                             throw halvex::common::exception_corrupted_data(halvex::to_wmsg("item 3"), 1);
                         }
                         ++finished;
                     },
                     pool, true),
                 halvex::common::exception_corrupted_data);
    EXPECT_EQ(finished.load(), 8);  // the function object is still alive while any job could use it
}

TEST(RunOnThreadPool, NoWaitKeepsItsOwnCopyOfTheFunction)
{
    auto pool = make_pool(2);
    // Shared pointers captured by value let the copies of the function work on one counter and one
    // promise, and keep both alive after the block ends.
    auto done = std::make_shared<std::promise<int>>();
    auto counter = std::make_shared<std::atomic<int>>(0);
    {
        std::vector<int> items{1, 2, 3, 4};
        halvex::common::runOnThreadPool(
            items,
            [counter, done](int) {
                // The atomic increment returns a different value to each job, so a single one sees
                // 4. A second set_value on the promise would throw.
                if (++*counter == 4) {
                    done->set_value(4);
                }
            },
            pool, false);
    }  // items and the caller's function are gone before the jobs may run
    EXPECT_EQ(done->get_future().get(), 4);
}

TEST(RunOnThreadPool, NestedBatchesOnOnePoolDoNotDeadlock)
{
    // Two workers, each outer job waits for an inner batch on the same pool: without the waiting worker
    // running its own queued jobs, both workers would wait for ever.
    auto pool = make_pool(2);
    std::vector<int> outer{0, 1, 2, 3};
    std::atomic<int> inner_calls{0};
    halvex::common::runOnThreadPool(
        outer,
        [&](int) {
            std::vector<int> inner{0, 1, 2, 3, 4};
            halvex::common::runOnThreadPool(
                inner, [&](int) { ++inner_calls; }, pool, true);
        },
        pool, true);
    // Four outer jobs times five inner items.
    EXPECT_EQ(inner_calls.load(), 20);

    // The tightest case: the only worker waits for a job that nobody but itself can run.
    auto single = make_pool(1);
    bool inner_ran = false;
    halvex::common::runSingleOnThreadPool(
        [&] { halvex::common::runSingleOnThreadPool([&] { inner_ran = true; }, single, true); }, single, true);
    EXPECT_TRUE(inner_ran);
}

TEST(ThreadPool, JoinDropsQueuedJobsAndReleasesTheirWaiters)
{
    auto pool = make_pool(1);
    Gate worker_busy;
    Gate release;
    // Holds the only worker inside a job, so whatever is queued next stays in the queue until
    // release opens.
    halvex::common::runSingleOnThreadPool(
        [&] {
            worker_busy.open();
            release.wait();
        },
        pool, false);
    // The worker must have taken the first job off the queue; otherwise the loop below could count
    // that job instead of the waiting caller's.
    worker_busy.wait();

    std::atomic<bool> queued_ran{false};
    // Needs its own thread, since the call blocks until its job has run or been dropped.
    auto waited = std::async(std::launch::async,
                             [&] { halvex::common::runSingleOnThreadPool([&] { queued_ran = true; }, pool, true); });
    while (pool->queuedJobCount() == 0) {
        std::this_thread::yield();  // until the waiting caller's job is in the queue
    }
    // A queued job without a waiter; the join has to drop it as well.
    std::vector<std::function<void()>> unwatched{[&] { queued_ran = true; }};
    pool->batch_execute(unwatched);

    // Also on its own thread, because join has to wait for the worker, which stays busy until
    // release is opened below.
    auto joiner = std::async(std::launch::async, [&] { pool->join(); });
    // The join drops the queued jobs at once, so the waiting caller is released while the worker is still busy.
    EXPECT_THROW(waited.get(), halvex::common::exception_invalid_state);
    release.open();
    joiner.get();

    EXPECT_TRUE(pool->isJoined());
    // Checked after the join is complete, when no worker is left that could still run a dropped
    // job.
    EXPECT_FALSE(queued_ran.load());
    pool->join();  // a second join returns at once
    // A joined pool refuses new work by both ways in, even when the caller does not want to wait.
    EXPECT_THROW(halvex::common::runSingleOnThreadPool([] {}, pool, false), halvex::common::exception_invalid_state);
    std::vector<std::function<void()>> refused{[] {}};
    EXPECT_THROW(pool->batch_execute(refused), halvex::common::exception_invalid_state);
    EXPECT_TRUE(refused.front());  // handed back untouched
}

TEST(ThreadPool, ConcurrentJoinsAllReturnJoined)
{
    auto pool = make_pool(2);
    std::vector<std::future<bool>> joiners;
    for (int i = 0; i < 4; ++i) {
        joiners.push_back(std::async(std::launch::async, [&] {
            // Each thread looks at the state right after its own join returned, so a call that
            // finds another join under way must not come back before the pool counts as joined.
            pool->join();
            return pool->isJoined();
        }));
    }
    for (auto& joiner : joiners) {
        EXPECT_TRUE(joiner.get());
    }
}

TEST(ThreadPool, PoolReleasedByItsOwnJobEndsCleanly)
{
    auto pool = make_pool(1, "SelfRelease");
    std::promise<bool> released;
    // A plain pointer lets the job query the pool without holding another reference to it.
    auto* raw = pool.get();
    halvex::common::runSingleOnThreadPool(
        [holder = std::make_shared<std::shared_ptr<HalvexThreadPool>>(pool), &released, raw]() mutable {
            const bool joined_before = raw->isJoined();
            holder->reset();  // the last reference: the pool is destroyed on its own worker
            // Uses a value read before the reset and a promise owned by the test; raw may no
            // longer be used here.
            released.set_value(!joined_before);
        },
        pool, false);
    // Without this the test's own reference would keep the pool alive past the job.
    pool.reset();
    EXPECT_TRUE(released.get_future().get());
}

TEST(ThreadPool, JoinFromItsOwnJobDoesNotWaitForItself)
{
    auto pool = make_pool(2, "SelfJoin");
    std::promise<bool> joined_inside;
    halvex::common::runSingleOnThreadPool(
        [&] {
            pool->join();
            // The pool already counts as joined while this worker is still running, so isJoined
            // does not mean that the threads have ended.
            joined_inside.set_value(pool->isJoined());
        },
        pool, false);
    EXPECT_TRUE(joined_inside.get_future().get());
    pool->join();
    pool.reset();  // joins the worker that ran the job
}

TEST(ThreadPoolRegistry, SweepJoinsRegisteredPoolsAndEmptiesTheRegistry)
{
    auto first = HalvexThreadPool::createThreadPool(1, 0, SchedulerName("SCHED_OTHER"), {}, PoolName("First"));
    auto second = HalvexThreadPool::createThreadPool(2, 0, SchedulerName("SCHED_OTHER"), {}, PoolName("Second"));
    auto unregistered = make_pool(1, "Private");
    // Joining a pool by hand does not take it off the registry; the count stays at 2 until the
    // sweep, which must cope with a pool joined before.
    first->join();
    EXPECT_EQ(HalvexThreadPool::registeredPoolCount(), 2U);

    HalvexThreadPool::joinAllThreadPools();
    EXPECT_EQ(HalvexThreadPool::registeredPoolCount(), 0U);
    EXPECT_TRUE(first->isJoined());
    EXPECT_TRUE(second->isJoined());
    EXPECT_FALSE(unregistered->isJoined());
    HalvexThreadPool::joinAllThreadPools();  // nothing left to do
    // The test's reference keeps the joined pool alive, and its name can still be read.
    EXPECT_EQ(second->getName(), "Second");
}

TEST(ThreadPoolRegistry, GlobalPoolStaysJoinedAfterTheSweep)
{
    auto global = HalvexThreadPool::globalInstance();
    EXPECT_EQ(global->getName(), "GlobalThreadPool");
    EXPECT_EQ(global->threadCount(), 4U);  // the default of "background_workers_thread_count"
    bool ran = false;
    halvex::common::runSingleOnGlobalThreadPool([&] { ran = true; }, true);
    EXPECT_TRUE(ran);

    HalvexThreadPool::joinAllThreadPools();
    // The sweep does not lead to a new global pool: the same joined one is returned and refuses
    // work, so a test that needs it running has to come earlier.
    EXPECT_EQ(HalvexThreadPool::globalInstance(), global);
    EXPECT_TRUE(global->isJoined());
    EXPECT_THROW(halvex::common::runSingleOnGlobalThreadPool([] {}, true), halvex::common::exception_invalid_state);
}

TEST(ThreadPoolRegistry, ProcessingPoolIsMadeAgainAfterTheSweep)
{
    auto processing = halvex::delvane_common::getProcessingThreadPool();
    EXPECT_EQ(processing->getName(), "Processing");
    EXPECT_EQ(processing->threadCount(), 8U);  // the default of "processing_thread_count"
    EXPECT_EQ(halvex::delvane_common::getProcessingThreadPool(), processing);

    HalvexThreadPool::joinAllThreadPools();
    auto renewed = halvex::delvane_common::getProcessingThreadPool();
    // The old pool is still held here, so the new one cannot have been given its address and the
    // comparison is meaningful.
    EXPECT_NE(renewed, processing);
    EXPECT_FALSE(renewed->isJoined());
    // Only the renewed pool is registered. It stays so when the test ends, so a later test that
    // counts pools would start from one.
    EXPECT_EQ(HalvexThreadPool::registeredPoolCount(), 1U);
}

}  // namespace
