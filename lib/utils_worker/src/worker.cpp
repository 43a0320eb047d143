// The worker: coordinator, bounded pools and the output that hands results back in dispatch order.
#include <algorithm>

#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/range_selection.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>

#include "worker_pimpl.hpp"

namespace halvex::processing {
namespace {
constexpr const char* logger = "vurex_libs";
// The longest single wait in the loops below. They wait in such slices and look again, so a drop
// or a halt is noticed within about 100 ms even if no notification arrives.
constexpr auto step = std::chrono::milliseconds(100);
constexpr std::uint64_t most_threads = 1024;

// Runs in the constructor's initialiser list, before the limits size a queue or a pool. The input
// limit is not checked because 0 is a legal value there: it makes every ingestion fail.
std::shared_ptr<const WorkerSettings> checked(std::shared_ptr<const WorkerSettings> settings)
{
    const auto pool_ok = [](std::uint64_t limit) { return limit >= 1 && limit <= most_threads; };
    if (!settings || !pool_ok(settings->mandatory_queue_limit) || !pool_ok(settings->supplementary_queue_limit) ||
        settings->output_queue_limit < 1) {
        throw common::exception_invalid_argument(translate("invalid argument exception"), 1);
    }
    return settings;
}

namespace keys = common::literals_settings_file;

/// A pool's threads shaped by the settings of its role; unusable settings leave default threads.
std::shared_ptr<common::HalvexThreadPool> make_pool(std::uint64_t count, const common::thread_role_keys& role_keys,
                                                    const char* name)
{
    common::thread_role role = common::read_thread_role(role_keys);
    if (!role.usable) {
        role = common::thread_role{0, "SCHED_OTHER", {}, false};
    }
    return std::make_shared<common::HalvexThreadPool>(count, role.priority, common::SchedulerName(role.scheduler),
                                                      role.cores, common::PoolName(name));
}

/// The coordinator's thread settings, read once per process.
const common::thread_role& coordinator_role()
{
    // The static is initialised once, also when several workers start together. The exception is
    // caught inside the initialiser: if it escaped, the static would stay uninitialised and the
    // error would leave the coordinator's thread function, which ends the process.
    static const common::thread_role role = [] {
        try {
            return common::read_hardware_thread_role(
                {keys::processing_thread_core_affinity, keys::processing_thread_sched, keys::processing_thread_prio});
        } catch (const std::exception& error) {
            log_warning(std::string("Worker: the coordinator's thread settings are unusable, defaults apply: ") +
                        error.what());
            return common::thread_role{};
        }
    }();
    return role;
}

// A setting that cannot be read leaves the default in place, and a value of 0 or less becomes 1 s,
// so `printStatistics` never divides by an interval of zero length because of the setting.
std::chrono::seconds read_statistics_interval()
{
    int seconds = keys::worker_statistics_interval.default_value;
    try {
        seconds = common::settings_file::instance("").get(keys::worker_statistics_interval);
    } catch (const std::exception& error) {
        log_warning(std::string("Worker: unusable statistics interval, 10 s apply: ") + error.what());
    }
    return std::chrono::seconds(std::max(seconds, 1));
}
}  // namespace

/// An item with the places it holds: its output place keeps the order, its slots bound the pools.
struct Worker::pimpl::flight {
    // Shared between the dispatch and the pool jobs. Letting go of the last reference without
    // filling the output place gives the places up, which is how an item is dropped without
    // further work.
    item_ptr item;
    common::BoundedQueue<item_ptr>::place output_place;
    common::BoundedQueue<std::uint64_t>::place mandatory_slot;
    common::BoundedQueue<std::uint64_t>::place supplementary_slot;
    std::uint64_t epoch = 0;
};

// Slots and threads have the same limit, so an item that got a slot is not queued behind a long
// row of others. The policy decides what a full pool means in `takeSlot`: refusing makes the item
// skip the list, blocking makes it wait.
Worker::pimpl::workPool::workPool(std::uint64_t limit, bool skip, const common::thread_role_keys& role_keys,
                                  const char* name)
    : slots(limit, skip ? common::full_policy::refuse : common::full_policy::block),
      threads(make_pool(limit, role_keys, name)), can_skip(skip)
{
}

Worker::pimpl::pimpl(std::shared_ptr<const WorkerSettings> checked_settings)
    : settings(checked(std::move(checked_settings))), input(settings->input_queue_limit, common::full_policy::refuse),
      output(settings->output_queue_limit,
             settings->can_drop_results ? common::full_policy::refuse : common::full_policy::block),
      mandatory(settings->mandatory_queue_limit, settings->can_skip_measurements,
                {keys::high_prio_thread_core_affinity, keys::high_prio_thread_sched, keys::high_prio_thread_prio},
                "MandatoryWorkers"),
      supplementary(
          settings->supplementary_queue_limit, settings->can_skip_supplementary,
          {keys::processing_thread_core_affinity, keys::processing_thread_sched, keys::processing_thread_prio},
          "SupplementaryWorkers"),
      statistics_interval(read_statistics_interval())
{
    // Started last, as the thread uses the queues, pools and statistics members at once.
    coordinator_thread = std::thread([this] { coordinator(); });
}

Worker::pimpl::~pimpl()
{
    // Processing goes off first so that `dropAll` restores it as off. The halt flag is set only
    // after everything is dropped, and the wake-up then gets the coordinator out of its wait to
    // see it.
    processing = false;
    dropAll();
    halting = true;
    wakeCoordinator();
    coordinator_thread.join();
    // The coordinator is joined by now, so nothing dispatches any more. Closing the queues ends
    // waits on them, and the pools are joined last because their jobs use this object through a
    // raw pointer.
    input.close();
    output.close();
    mandatory.slots.close();
    supplementary.slots.close();
    mandatory.threads->join();  // queued jobs are dropped: their places go with them
    supplementary.threads->join();
}

// The count carries the wake-up, not the notification: the coordinator compares it with the value
// it saw before looking for work, so a wake-up that arrives between the look and the wait is not
// lost.
void Worker::pimpl::wakeCoordinator()
{
    {
        std::scoped_lock lock(wake_mutex);
        ++wakes;
    }
    wake.notify_all();
}

void Worker::pimpl::setTaskLists(std::vector<task> mandatory_list, std::vector<task> supplementary_list)
{
    // No rebuild here, because `buildTaskLists` would replace the lists just given. The lists are
    // swapped as whole shared vectors, so a run that already copied the pointer keeps its list
    // alive and unchanged.
    reconfigure(
        [&] {
            std::scoped_lock lock(tasks_mutex);
            mandatory_tasks = std::make_shared<const std::vector<task>>(std::move(mandatory_list));
            supplementary_tasks = std::make_shared<const std::vector<task>>(std::move(supplementary_list));
        },
        false);
}

// Common path of all changes to the components: pause, drop everything, change under the exclusive
// lock, then restore the processing flag. The outer mutex keeps two changes, or a change and
// `dropAllQueued`, from mixing.
template <class Change>
void Worker::pimpl::reconfigure(Change&& change, bool rebuild)
{
    std::scoped_lock serial(reconfigure_mutex);
    // Switched off before `dropAll`, which restores the flag as it finds it. Otherwise the
    // coordinator could dispatch new items between the drop and the change.
    const bool was_processing = processing.exchange(false);
    dropAll();
    {
        std::unique_lock lock(contexts->lock);
        change();
        if (rebuild) {
            buildTaskLists();
        }
    }
    processing = was_processing;
    wakeCoordinator();
}

// Empties input, pools and output and returns only when no pool slot is held. Running tasks are
// waited for, not interrupted, so a long task delays the return. It must not be called from within
// a task: that task holds a slot, and the wait for empty pools would not end.
void Worker::pimpl::dropAll()
{
    log_debug("Worker dropping all measurements!");
    // Ends slot and place waits within a step, also of a dispatch that starts before this one holds the lock.
    ++dropping;
    ++epoch;
    struct done_dropping {
        std::atomic<int>& count;
        ~done_dropping() { --count; }
    } done{dropping};
    std::scoped_lock lock(dispatch_mutex);
    const bool was_processing = processing.exchange(false);
    output.drop_all();  // running items find their places gone and count as dropped
    // The order matters: a mandatory run takes its supplementary slot before it gives up its own.
    // Once the mandatory pool is empty, and with the dispatch mutex held, nothing new can enter
    // the supplementary pool. The other way round, a pool seen as empty could fill again.
    for (workPool* pool : {&mandatory, &supplementary}) {
        while (!pool->slots.wait_below(1, std::chrono::milliseconds(10))) {
        }
    }
    output.drop_all();
    input.drop_all();
    ++epoch;  // an entry the coordinator took before the input was dropped is not dispatched
    processing = was_processing && !halting;
    wakeCoordinator();
}

void Worker::pimpl::coordinator()
{
    common::apply_thread_role(coordinator_role(), "WorkCoordinator");
    while (!halting) {
        std::uint64_t seen_wakes = 0;
        {
            // Read before looking for work, so that anything arriving during the pass changes the
            // count and cuts the wait at its end short.
            std::scoped_lock lock(wake_mutex);
            seen_wakes = wakes;
        }
        if (!processing) {
            std::unique_lock lock(wake_mutex);
            wake.wait_for(lock, step, [&] { return halting || processing || wakes != seen_wakes; });
            continue;
        }
        try {
            std::shared_ptr<acquisition::GenericAcquisitionContext> acquisition;
            {
                // Only the pointer is copied under the lock. Fetching a measurement may wait, and
                // a setter that needs the exclusive lock should not be held up by it; the copy
                // keeps the context alive meanwhile.
                std::shared_lock lock(contexts->lock);
                acquisition = contexts->acquisition_context;
            }
            if (acquisition) {
                if (auto measurement = acquisition->get_next_measurement(std::chrono::milliseconds(50))) {
                    dispatch(*measurement);
                }
            }
            // `dispatchNextInput` also gives false when a frame could not be read. Having seen
            // input before the call keeps the loop going to the next frame at once instead of
            // sleeping.
            const bool had_input = !input.empty();
            if (!dispatchNextInput() && !acquisition && !had_input) {
                // Every ingestion and change counts a wake-up first: one that came since the pass began ends the
                // wait at once.
                std::unique_lock lock(wake_mutex);
                wake.wait_for(lock, step, [&] { return halting || wakes != seen_wakes; });
            }
        } catch (const std::exception& error) {
            // An exception leaving the thread function would end the process, so a failed pass is
            // logged and the loop goes on.
            log_error(std::string("Worker: coordinator pass failed: ") + error.what());
        } catch (...) {
            log_error(std::string("Worker: coordinator pass failed"));
        }
        printStatistics();
    }
}

// Takes one measurement or one frame off the input. An empty pointer means either an empty list or
// a frame that could not be read; the caller tells the two apart by looking at the list first.
std::shared_ptr<data::Measurement> Worker::pimpl::nextInput()
{
    struct next_entry {
        std::shared_ptr<data::Measurement> measurement;
        std::shared_ptr<data::SessionFile> session_file;
        unsigned int frame = 0;
    };
    // Taken under the queue's lock; a session entry keeps its place until its last frame is taken.
    auto entry = input.visit_front([](std::shared_ptr<workerInputItem>& head) {
        if (head->measurement) {
            return std::pair{next_entry{head->measurement, nullptr, 0}, true};
        }
        // The second value of the pair says whether the entry leaves the list. With frames {4, 7}
        // the first call takes 4 and keeps the entry, as 1 of 2 are used; the second takes 7 and
        // removes it. The list is never empty here, since `ingestSessionFile` queues no empty
        // selection.
        const unsigned int frame = head->frames.at(head->next_frame++);
        return std::pair{next_entry{nullptr, head->session_file, frame}, head->next_frame >= head->frames.size()};
    });
    if (!entry || entry->measurement) {
        return entry ? entry->measurement : nullptr;
    }
    // The frame is read outside the lock; an unreadable one is skipped so the rest of the file still comes.
    try {
        return entry->session_file->read(entry->frame, data::SessionFile::ReadType::stored_frames,
                                         data::SessionFile::RefType::any);
    } catch (const std::exception& error) {
        log_error("Worker: could not read frame " + std::to_string(entry->frame) + " of session file '" +
                  entry->session_file->get_path() + "', skipped: " + error.what());
        return nullptr;
    }
}

void Worker::pimpl::printStatistics()
{
    if (!processing) {
        return;
    }
    const auto now = std::chrono::system_clock::now();
    std::chrono::system_clock::time_point start;
    {
        std::scoped_lock lock(statistics_mutex);
        if (now < next_statistics) {
            return;
        }
        // The window moves on even if nothing was received and no line is printed, so a later rate
        // is not thinned out by the idle time.
        start = last_statistics;
        last_statistics = now;
        next_statistics = now + statistics_interval;
    }
    const std::uint32_t got = received;
    if (got == 0) {
        return;
    }
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count() / 1000000;
    // For example, 50 measurements in 10000 ms give 5 Hz; each then stands for 2 %, so 45 finished
    // ones show as 90 %. The shares can pass 100 %, because an item may finish or be returned in a
    // later interval than the one it was received in.
    const double rate = got / (static_cast<double>(elapsed_ms) / 1000.0);
    const double share = 100.0 / got;
    const double mandatory_share = mandatory_finished * share;
    const double returned_share = returned * share;
    const double supplementary_share = supplementary_finished * share;
    mandatory_finished = 0;
    returned = 0;
    received = 0;
    supplementary_finished = 0;
    bool has_mandatory = false;
    bool has_supplementary = false;
    {
        std::scoped_lock lock(tasks_mutex);
        has_mandatory = !mandatory_tasks->empty();
        has_supplementary = !supplementary_tasks->empty();
    }
    if (has_mandatory && has_supplementary) {
        log_info(wformat(translate("Measurements received {1,w=3} - {2,num=fix,p=2,w=5} Hz | Processed: "
                                   "{3,num=fix,p=2,w=6}% / {4,num=fix,p=2,w=6}% | Returned: {5,num=fix,p=2}%")) %
                     got % rate % mandatory_share % supplementary_share % returned_share,
                 logger);
    } else if (has_mandatory || has_supplementary) {
        log_info(wformat(translate("Measurements received {1,w=3} - {2,num=fix,p=2,w=5} Hz | Processed: "
                                   "{3,num=fix,p=2,w=6}% | Returned: {4,num=fix,p=2}%")) %
                     got % rate % (has_mandatory ? mandatory_share : supplementary_share) % returned_share,
                 logger);
    } else {
        log_info(wformat(translate("Measurements received {1,w=3} - {2,num=fix,p=2,w=5} Hz | Returned: "
                                   "{3,num=fix,p=2}%")) %
                     got % rate % returned_share,
                 logger);
    }
}

// Three outcomes: true with the slot taken; false with `ended` untouched when the pool refuses, so
// the item may skip this list; false with `ended` set when the item is stale or the queue gives
// any other result, so the caller must abandon it.
bool Worker::pimpl::takeSlot(workPool& pool, common::BoundedQueue<std::uint64_t>::place& slot, std::uint64_t seen,
                             bool& ended)
{
    for (;;) {
        if (stale(seen)) {
            ended = true;
            return false;
        }
        auto [result, place] = pool.slots.reserve_until(std::chrono::steady_clock::now() + step);
        if (result == common::push_result::queued) {
            slot = std::move(place);
            return true;
        }
        if (result == common::push_result::refused) {
            return false;
        }
        // Neither taken, refused nor timed out: waiting longer would not help, so the item is
        // given up. A time-out just goes round the loop and checks for a drop again.
        if (result != common::push_result::timed_out) {
            ended = true;
            return false;
        }
    }
}

bool Worker::pimpl::dispatchNextInput()
{
    std::scoped_lock lock(dispatch_mutex);
    // The drop-all count is read with the entry under the lock: read before, a drop-all finishing in between would
    // make an entry ingested after it look stale, and it would vanish without an id or a count.
    const std::uint64_t seen = epoch;
    auto next = nextInput();
    if (!next) {
        return false;
    }
    dispatchLocked(std::move(next), seen);
    // True says that an entry was taken, even if `dispatchLocked` then gave up on it; the
    // coordinator only needs to know that there was something to do.
    return true;
}

void Worker::pimpl::dispatch(std::shared_ptr<data::Measurement> measurement)
{
    std::scoped_lock lock(dispatch_mutex);
    dispatchLocked(std::move(measurement), epoch);
}

// Must be called with the dispatch mutex held: it makes the order of ids, of output places and of
// entry into the pools one and the same. `seen` is the drop-all count that belongs to the
// measurement; once it is outdated, the item is abandoned.
void Worker::pimpl::dispatchLocked(std::shared_ptr<data::Measurement> measurement, std::uint64_t seen)
{
    if (stale(seen) || !measurement) {
        return;
    }
    ++received;
    // Held by a shared pointer because the jobs are stored in `std::function`, which needs
    // copyable callables.
    auto item = std::make_shared<flight>();
    item->epoch = seen;
    item->item = std::make_shared<workerItem>();
    // An id is used up even if the item is dropped further down, so results come back ascending
    // but may have gaps.
    item->item->id = next_id++;
    item->item->measurement = std::move(measurement);
    // The output place is taken in dispatch order, before any pool sees the item.
    const bool counted = !settings->can_drop_results;
    // Without dropping, the place counts against the output limit now, and a full output holds up
    // the dispatch here until the caller takes results. With dropping, it is reserved uncounted,
    // and a full output only shows when `file` fills the place.
    for (;;) {
        if (stale(seen)) {
            return;  // dropped; the id is passed by the takers
        }
        auto [result, place] = output.reserve_until(std::chrono::steady_clock::now() + step, counted);
        if (result == common::push_result::queued) {
            item->output_place = std::move(place);
            break;
        }
        if (result != common::push_result::timed_out) {
            return;
        }
    }
    std::shared_ptr<const std::vector<task>> mandatory_list, supplementary_list;
    {
        std::scoped_lock tasks(tasks_mutex);
        mandatory_list = mandatory_tasks;
        supplementary_list = supplementary_tasks;
    }
    const std::uint64_t frame = item->item->measurement->getFrameID();
    // The first list that has tasks and a free slot gets the item, and the loop ends there: a
    // mandatory run passes the item on to the supplementary pool itself. An item that skips a full
    // mandatory pool is still offered to the supplementary one.
    for (bool is_mandatory : {true, false}) {
        const auto& list = is_mandatory ? mandatory_list : supplementary_list;
        if (list->empty()) {
            continue;
        }
        workPool& pool = is_mandatory ? mandatory : supplementary;
        auto& slot = is_mandatory ? item->mandatory_slot : item->supplementary_slot;
        bool ended = false;
        ++waiting_for_slot;  // counts as busy while it waits for a slot
        const bool took = takeSlot(pool, slot, seen, ended);
        --waiting_for_slot;
        if (took) {
            std::vector<std::function<void()>> job{[this, item, is_mandatory] { runList(item, is_mandatory); }};
            pool.threads->batch_execute(job);
            return;
        }
        // Returning without filing releases the flight and its output place, so later results are
        // not held up behind it.
        if (ended) {
            return;
        }
        log_warning(wformat(translate("Worker dropped frame {1}! Processing queue full!")) % frame, logger);
    }
    log_debug("Worker: Nothing to do - no tasks!");
    // Also reached when the pools refused the item: it still goes to the output, unprocessed, and
    // keeps its turn in the order.
    file(*item);
}

void Worker::pimpl::runList(const std::shared_ptr<flight>& item, bool is_mandatory)
{
    // Copied under the lock, then run without it, so that tasks do not block each other or the
    // dispatch.
    std::shared_ptr<const std::vector<task>> list;
    {
        std::scoped_lock lock(tasks_mutex);
        list = is_mandatory ? mandatory_tasks : supplementary_tasks;
    }
    // A task that throws does not keep the following ones from running. The error is only logged
    // here; this loop does not change the item's result code.
    for (const task& run : *list) {
        try {
            run(item->item, contexts);
        } catch (const std::exception& error) {
            log_error(std::string("Worker: task failed: ") + error.what());
        } catch (...) {
            log_error(std::string("Worker: task failed"));
        }
    }
    (is_mandatory ? mandatory_finished : supplementary_finished)++;
    if (is_mandatory) {
        std::shared_ptr<const std::vector<task>> next;
        {
            std::scoped_lock lock(tasks_mutex);
            next = supplementary_tasks;
        }
        if (!next->empty()) {
            bool ended = false;
            // The mandatory slot is still held while this waits. A full supplementary pool that
            // may not be skipped thus slows the mandatory pool and, through it, the dispatch, so
            // that items do not pile up between the two.
            if (takeSlot(supplementary, item->supplementary_slot, item->epoch, ended)) {
                std::vector<std::function<void()>> job{[this, item] { runList(item, false); }};
                try {
                    supplementary.threads->batch_execute(job);
                } catch (...) {
                    // the pool is joined: the worker is going
                }
                item->mandatory_slot.give_up();
                return;
            }
            // Dropped or closing down: the item is not filed. Without `ended` the pool merely
            // refused, and the item is filed below with its mandatory work done.
            if (ended) {
                item->mandatory_slot.give_up();
                return;
            }
            log_debug("Worker skipping supplementary tasks for work item " + std::to_string(item->item->id));
        }
    }
    // Filed before the slot is given up. `dropAll` waits for the slots, so no run is still writing
    // to the output once it has seen both pools empty.
    file(*item);
    // Only this list's own slot: the mandatory run gives its slot up itself after handing the item on, so the
    // supplementary run must not touch it (both would release the same place at once).
    (is_mandatory ? item->mandatory_slot : item->supplementary_slot).give_up();
}

void Worker::pimpl::file(flight& item)
{
    // Results may wait in the output for long, so their GPU memory is released before they get
    // there.
    data::clearCUDAMemory(item.item->measurement);
    // Read before the fill, because from then on the caller of `getNextResult` may hold the same
    // item and change it.
    const std::uint64_t frame = item.item->measurement->getFrameID();
    // Only a full output is reported. A place taken away by a drop-all gives another result and
    // passes silently.
    if (item.output_place.fill(item.item) == common::push_result::refused) {
        log_warning(wformat(translate("Worker dropped measurement {1} - output queue is full!")) % frame, logger);
    }
}

Worker::Worker(std::shared_ptr<const WorkerSettings> settings) : impl_(std::make_unique<pimpl>(std::move(settings)))
{
}

Worker::~Worker() = default;

void Worker::startProcessing()
{
    log_debug("Worker: Start processing");
    {
        std::scoped_lock lock(impl_->statistics_mutex);
        // The first report comes a full interval after the start and not at once.
        impl_->next_statistics = std::chrono::system_clock::now() + impl_->statistics_interval;
    }
    impl_->processing = true;
    // After the flag is set, so that the woken coordinator finds processing switched on.
    impl_->wakeCoordinator();
}

void Worker::stopProcessing()
{
    log_debug("Worker: Pause processing");
    // Pauses the coordinator only: items already in the pools run to their end and their results
    // can still be taken.
    impl_->processing = false;
}

bool Worker::isProcessing() const
{
    return impl_->processing;
}
bool Worker::isProcessingMandatory() const
{
    return impl_->processing_is_mandatory;
}

bool Worker::hasAcquisitionContext() const
{
    std::shared_lock lock(impl_->contexts->lock);
    return impl_->contexts->acquisition_context != nullptr;
}

void Worker::setAcquisitionContext(std::shared_ptr<acquisition::GenericAcquisitionContext> context)
{
    log_debug("Worker: Set Acquisition Context...");
    // The assignment runs inside `reconfigure`, under the exclusive context lock and after all
    // running tasks have ended, so no task sees its component replaced midway. The other setters
    // work the same way.
    impl_->reconfigure([&] { impl_->contexts->acquisition_context = std::move(context); });
}

void Worker::setProcessingContext(std::shared_ptr<ProcessingContext> context)
{
    log_debug("Worker: Set Processing Context...");
    impl_->reconfigure([&] { impl_->contexts->processing_context = std::move(context); });
}

void Worker::setExporter(std::shared_ptr<SingleExporter> exporter)
{
    log_debug("Worker: Set Exporter...");
    impl_->reconfigure([&] { impl_->contexts->exporter = std::move(exporter); });
}

void Worker::setViewer(std::shared_ptr<Viewer> viewer)
{
    log_debug("Worker: Set Viewer...");
    impl_->reconfigure([&] { impl_->contexts->viewer = std::move(viewer); });
}

bool Worker::ingestMeasurement(std::shared_ptr<data::Measurement> measurement)
{
    if (!measurement) {
        throw common::exception_invalid_argument(translate("invalid argument exception"), 1);
    }
    log_debug("Worker: Adding measurement '" + measurement->getName() + "' to input list");
    auto entry = std::make_shared<pimpl::workerInputItem>();
    entry->measurement = std::move(measurement);
    // A full list refuses at once and does not wait, so the caller gets false and may try again
    // later.
    const bool queued = impl_->input.push(std::move(entry)) == common::push_result::queued;
    impl_->wakeCoordinator();
    return queued;
}

bool Worker::ingestSessionFile(std::shared_ptr<data::SessionFile> session_file, std::string selection)
{
    if (!session_file) {
        throw common::exception_invalid_argument(translate("invalid argument exception"), 1);
    }
    log_debug("Worker: Adding session file '" + session_file->get_path() + "' to input list");
    // Spares the work on the file when there is no room. It is only a first look: another thread
    // can take the last entry meanwhile, so the push below still decides.
    if (impl_->input.full()) {
        return false;
    }
    const std::uint64_t stored = session_file->frames(data::SessionFile::ReadType::stored_frames);
    if (stored == 0) {
        return true;  // nothing to read: no bound exists to select against
    }
    // The bound is the highest index, so 10 stored frames give 9. It is limited before the cast,
    // so a huge count cannot wrap around in the narrower type.
    const auto bound = static_cast<unsigned>(std::min<std::uint64_t>(stored - 1, common::range_selection::max_indices));
    auto frames = common::range_selection(selection, bound).get_selection();
    if (frames.empty()) {
        return true;
    }
    // Indices count from 0: with 10 stored frames, 9 passes and 10 is refused. Looking at the last
    // one alone relies on the selection being ascending.
    if (frames.back() >= stored) {
        throw common::exception_invalid_argument(to_wmsg("Frame " + std::to_string(frames.back()) +
                                                         " is not stored in the session file; it holds " +
                                                         std::to_string(stored) + " frames."),
                                                 1);
    }
    auto entry = std::make_shared<pimpl::workerInputItem>();
    entry->session_file = std::move(session_file);
    entry->frames = std::move(frames);
    const bool queued = impl_->input.push(std::move(entry)) == common::push_result::queued;
    impl_->wakeCoordinator();
    return queued;
}

double Worker::getSessionProgress() const
{
    const auto progress = impl_->input.visit_front([](std::shared_ptr<pimpl::workerInputItem>& head) {
        // With 3 of 12 frames taken this gives 0.25. It does not reach 1, because `nextInput`
        // removes the entry together with its last frame; the value then belongs to the next entry
        // or is -1. The false in the pair leaves the entry in the list.
        const double share = head->measurement
                                 ? -1.0
                                 : static_cast<double>(head->next_frame) / static_cast<double>(head->frames.size());
        return std::pair{share, false};
    });
    return progress.value_or(-1.0);
}

std::shared_ptr<Worker::workerItem> Worker::getNextResult(std::chrono::system_clock::time_point deadline)
{
    for (;;) {
        const auto now = std::chrono::system_clock::now();
        // A drop-all wakes the take early: try again until the deadline.
        if (auto item = impl_->output.pop_until(std::min(deadline, now + step))) {
            log_debug("Worker: Returning result with item id: " + std::to_string((*item)->id));
            ++impl_->returned;
            return *item;
        }
        // Looked at after each slice of the wait, so a caller with a distant deadline does not sit
        // it out while the worker halts.
        if (impl_->halting) {
            throw common::exception_invalid_argument(translate("No measurement ready - worker halting."), 1);
        }
        if (std::chrono::system_clock::now() >= deadline) {
            throw common::exception_invalid_argument(translate("No measurement ready - timeout hit"), 1);
        }
    }
}

bool Worker::hasNextResult() const
{
    // The false in the pair leaves the result where it is; another thread may still take it before
    // the caller does.
    return impl_->output.visit_front([](const pimpl::item_ptr&) { return std::pair{true, false}; }).has_value();
}

std::uint64_t Worker::getOutQueueUsed() const
{
    return impl_->output.item_count();
}
std::uint64_t Worker::getOutQueueSize() const
{
    // The configured limit, not the number of results; that is `getOutQueueUsed`.
    return impl_->settings->output_queue_limit;
}
std::shared_ptr<const WorkerSettings> Worker::getSettings() const
{
    return impl_->settings;
}

std::shared_ptr<Worker::workerState> Worker::getState() const
{
    auto state = std::make_shared<workerState>();
    state->is_processing = impl_->processing;
    state->has_acquisition_context = hasAcquisitionContext();
    // Busy is counted in slots, plus items waiting for one. An item being handed from the
    // mandatory to the supplementary pool can hold two for a moment. The values are read one after
    // another, so they need not all belong to the same instant.
    state->threads_busy = impl_->mandatory.slots.size() + impl_->supplementary.slots.size() + impl_->waiting_for_slot;
    state->results_waiting = impl_->output.item_count();
    impl_->input.visit_each([&](const std::shared_ptr<pimpl::workerInputItem>& entry) {
        if (entry->measurement) {
            ++state->queued_measurements;
            ++state->queued_frames;
        } else {
            ++state->queued_session_files;
            // The whole selection counts, including frames already dispatched;
            // `getSessionProgress` tells how far the first entry has come.
            state->queued_frames += entry->frames.size();
        }
    });
    return state;
}

void Worker::dropAllQueued()
{
    // The mutex that `reconfigure` holds as well, which is why that method calls the inner
    // `dropAll` and not this one.
    std::scoped_lock serial(impl_->reconfigure_mutex);
    impl_->dropAll();
}

}  // namespace halvex::processing
