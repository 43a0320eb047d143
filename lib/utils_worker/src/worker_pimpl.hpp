#pragma once
// The worker's implementation object: the coordinator, the two bounded pools and the ordered output. Tests reach
// it to put their own task lists in place of the ones built from the components.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <halvex/common/bounded_queue.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/processing/worker.hpp>

namespace halvex::processing {

class Worker::pimpl {
public:
    using item_ptr = std::shared_ptr<workerItem>;

    struct workerContexts {
        mutable std::shared_mutex lock;
        std::shared_ptr<acquisition::GenericAcquisitionContext> acquisition_context;
        std::shared_ptr<ProcessingContext> processing_context;
        std::shared_ptr<SingleExporter> exporter;
        std::shared_ptr<Viewer> viewer;
    };
    using task = std::function<void(item_ptr, std::shared_ptr<workerContexts>)>;

    /// A measurement entry (`measurement` set) or a session-file entry: `frames` ascending, `next_frame` the
    /// index into `frames` of the next frame to dispatch (changed only under the input queue's lock).
    struct workerInputItem {
        std::shared_ptr<data::SessionFile> session_file;
        std::vector<unsigned int> frames;
        std::uint64_t next_frame = 0;
        std::shared_ptr<data::Measurement> measurement;
    };

    /// One pool: its slots are held places in a bounded queue, one per item it holds.
    struct workPool {
        workPool(std::uint64_t limit, bool can_skip, const common::thread_role_keys& role_keys, const char* name);
        common::BoundedQueue<std::uint64_t> slots;
        std::shared_ptr<common::HalvexThreadPool> threads;
        bool can_skip;
    };

    explicit pimpl(std::shared_ptr<const WorkerSettings> settings);
    ~pimpl();

    /// Puts the given lists in place after a drop-all, as the setters do.
    void setTaskLists(std::vector<task> mandatory, std::vector<task> supplementary);

    /// The tasks, each a plain function of the item and the attached components (worker_tasks.cpp).
    static void taskProcess(item_ptr item, std::shared_ptr<workerContexts> contexts);
    static void taskSetReferences(item_ptr item, std::shared_ptr<workerContexts> contexts);
    static void taskExport(item_ptr item, std::shared_ptr<workerContexts> contexts);
    static void taskGenerateView(item_ptr item, std::shared_ptr<workerContexts> contexts);
    static void taskInformThumbnail(item_ptr item, std::shared_ptr<workerContexts> contexts);
    /// Rebuilds both lists from the attached components; called with the contexts' write lock held.
    void buildTaskLists();
    /// Writes the statistics line when it is due (coordinator only).
    void printStatistics();

    void dropAll();
    /// Drop-all, `change` under the contexts' write lock, then (with `rebuild`) the task lists from the components.
    template <class Change>
    void reconfigure(Change&& change, bool rebuild = true);
    /// The next measurement of the input list, taken under its lock and read (session frames) after it.
    std::shared_ptr<data::Measurement> nextInput();

    struct flight;
    void coordinator();
    /// Wakes the coordinator: counted under its mutex, so a wake-up between its checks and its wait is not lost.
    void wakeCoordinator();
    /// Dispatches a measurement under `dispatch_mutex`, as of the drop-all count read there.
    void dispatch(std::shared_ptr<data::Measurement> measurement);
    /// The dispatch of `dispatch`, with `dispatch_mutex` held.
    void dispatchLocked(std::shared_ptr<data::Measurement> measurement, std::uint64_t epoch);
    /// Takes the next input entry and dispatches it; false when none was taken (or its frame was unreadable).
    bool dispatchNextInput();
    void runList(const std::shared_ptr<flight>& item, bool mandatory);
    void file(flight& item);
    /// Holds a slot of `pool` for `item`; false when the pool is full and may be skipped, or the wait was ended.
    bool takeSlot(workPool& pool, common::BoundedQueue<std::uint64_t>::place& slot, std::uint64_t epoch, bool& ended);

    std::shared_ptr<const WorkerSettings> settings;
    common::BoundedQueue<std::shared_ptr<workerInputItem>> input;
    common::BoundedQueue<item_ptr> output;
    std::shared_ptr<workerContexts> contexts = std::make_shared<workerContexts>();
    std::shared_ptr<const std::vector<task>> mandatory_tasks = std::make_shared<std::vector<task>>();
    std::shared_ptr<const std::vector<task>> supplementary_tasks = std::make_shared<std::vector<task>>();
    std::mutex tasks_mutex;  // guards the two list pointers
    std::atomic<bool> processing_is_mandatory{false};
    workPool mandatory;
    workPool supplementary;
    std::atomic<bool> processing{false};
    std::atomic<bool> halting{false};
    std::atomic<std::uint64_t> epoch{0};             // advanced by each drop-all; work from before gives up
    std::atomic<int> dropping{0};                    // drop-alls under way
    std::atomic<std::uint64_t> waiting_for_slot{0};  // dispatched items not yet on a pool
    /// Work from before a drop-all, or during one, or while halting gives up.
    bool stale(std::uint64_t seen) const { return halting || epoch != seen || dropping > 0; }
    std::mutex dispatch_mutex;     // one dispatch or one drop-all at a time
    std::mutex reconfigure_mutex;  // callers' drop-alls and setters one at a time
    std::mutex wake_mutex;         // guards wakes
    std::condition_variable wake;
    std::uint64_t wakes = 0;    // reasons to look at the input, flags and contexts again
    std::uint64_t next_id = 0;  // coordinator only
    std::atomic<std::uint32_t> received{0}, mandatory_finished{0}, supplementary_finished{0}, returned{0};
    std::mutex statistics_mutex;  // guards the two statistics times
    std::chrono::system_clock::time_point last_statistics = std::chrono::system_clock::now();
    std::chrono::system_clock::time_point next_statistics;
    std::chrono::seconds statistics_interval{10};
    std::thread coordinator_thread;
};

/// Reaches a worker's implementation object (tests put their own task lists in place).
class WorkerSeam {
public:
    static Worker::pimpl& of(Worker& worker) { return *worker.impl_; }
};

}  // namespace halvex::processing
