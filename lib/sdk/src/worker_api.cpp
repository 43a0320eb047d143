// The worker family of the C interface: create and free workers, attach their components, feed them measurements
// and session files, and take their results in order as new measurement and view handles.

#include <vurex.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/profiling_records.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/processing/worker.hpp>

#include "call_frame.hpp"
#include "registries.hpp"

namespace {

using namespace halvex::sdk;
using halvex::processing::Worker;
using halvex::processing::WorkerSettings;
using worker_ptr = std::shared_ptr<Worker>;

// Returns shared ownership, so the worker stays alive until the calling function lets go of the
// pointer, even if another thread frees the handle meanwhile.
worker_ptr worker_of(int handle)
{
    return lookup(_workerVault, handle);
}

/// A count as a C int: larger values read as INT_MAX.
int clamped(std::uint64_t value)
{
    // The comparison runs in 64 bits, before the narrowing cast: 3000000000 comes out as
    // 2147483647, where a plain cast would give a negative number.
    return static_cast<int>(std::min<std::uint64_t>(value, INT_MAX));
}

/// Now plus `timeout_ms`; 0 or less is now, and a sum past the clock's range is its end.
std::chrono::system_clock::time_point deadline_after(std::int64_t timeout_ms)
{
    // Read once, so that the range check and the sum below use the same instant.
    const auto now = std::chrono::system_clock::now();
    if (timeout_ms <= 0) {
        return now;
    }
    // The room is found by subtracting from the clock's maximum, because testing the sum itself
    // could already overflow. It is in whole milliseconds, rounded down, so the comparison below
    // needs no conversion of a huge time-out into the clock's finer ticks.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::time_point::max() - now);
    if (std::chrono::milliseconds(timeout_ms) >= room) {
        return std::chrono::system_clock::time_point::max();
    }
    return now + std::chrono::milliseconds(timeout_ms);
}

/// Adds the step "WorkerReturn" to the measurement's profile, then writes the profile's trace line.
void trace_return(const halvex::data::Measurement& measurement)
{
    const auto& items = measurement.getData();
    const auto profiling = items.find(halvex::common::literals::profiling_data_key);
    // A measurement without profiling data gets neither a step nor a trace line. The second test
    // also keeps front() from being called on an empty list.
    if (profiling == items.end() || profiling->second.empty()) {
        return;
    }
    // Only the first record receives the step. If it is of another type the cast gives null and
    // the step is skipped, but the write below still runs.
    if (const auto* record = dynamic_cast<const halvex::data::ProfileData*>(profiling->second.front().get())) {
        // The record keeps its steps under its own lock; the map only holds it as constant.
        const_cast<halvex::data::ProfileData&>(*record).addProcessingStep("WorkerReturn",
                                                                          std::chrono::system_clock::now());
    }
    // Comes after the step is added, so that the records handed over already include it.
    halvex::data::writeProfilingRecordsToDisk(items);
}

/// The component of `handle` in `registry`; empty for handle 0 (detach).
template <class Value>
Value component_of(const vault_ref<Value>& registry, int handle)
{
    // Handle 0 never reaches the registry. The value type is deduced from the registry passed in,
    // which lets one function serve the acquisition context, processing context, exporter and
    // viewer setters.
    return handle == 0 ? Value{} : lookup(registry, handle);
}

int as_flag(bool value)
{
    return value ? 1 : 0;
}

}  // namespace

extern "C" {

// Builds a worker from the caller's settings and registers it under a new handle. The C structure
// arrives by value and is copied into a settings object of the worker's own, so changes the caller
// makes to its structure afterwards do not reach the worker.
int vurex_worker_create(int* o_pWorker, vurex_worker_settings_t i_settings) noexcept
{
    // The function is noexcept, so an exception that got out of it would end the process. Errors
    // thrown in the body therefore have to be turned into a status inside call_frame; the same
    // holds for the other functions of this interface.
    return call_frame("vurex_worker_create", [&](Frame& frame) {
        frame.require(o_pWorker, "o_pWorker");
        auto settings = std::make_shared<WorkerSettings>();
        settings->input_queue_limit = i_settings.input_queue_limit;
        settings->mandatory_queue_limit = i_settings.mandatory_queue_limit;
        settings->supplementary_queue_limit = i_settings.supplementary_queue_limit;
        settings->output_queue_limit = i_settings.output_queue_limit;
        // Only a positive number switches an option on: 1 and 5 give true, 0 and -1 give false.
        // The two flags below follow the same rule.
        settings->can_skip_measurements = i_settings.can_skip_measurements > 0;
        settings->can_skip_supplementary = i_settings.can_skip_supplementary > 0;
        settings->can_drop_results = i_settings.can_drop_results > 0;
        // The worker starts its threads under the registry's lock; they reach no registry.
        store_built(_workerVault, o_pWorker, [&] { return std::make_shared<Worker>(std::move(settings)); });
        return VUREX_STATUS_OK;
    });
}

// Removes the worker from the registry and sets the caller's variable to 0, so a second call with
// the same variable does nothing and still succeeds. A call running on another thread holds its
// own reference; in that case the worker is destroyed when that call ends, not here.
int vurex_worker_free(int* io_pWorker) noexcept
{
    return call_frame("vurex_worker_free", [&](Frame& frame) {
        frame.require(io_pWorker, "io_pWorker");
        // Declared outside the block on purpose: it must outlive the accessor. Without it, erase
        // could drop the last reference and run the worker's destructor while the registry is
        // still locked.
        worker_ptr last;
        if (*io_pWorker != 0) {
            // One accessor covers both the lookup and the erase, so no other thread can change the
            // entry between the two.
            auto accessor = use(_workerVault).get_mutable_accessor();
            try {
                // Takes a second reference before the entry goes. If the handle is unknown this
                // throws, and `last` stays empty, which makes the later reset a no-op.
                last = accessor->get(*io_pWorker);
            } catch (const halvex::common::exception_base&) {
                // an unknown handle is no error
            }
            accessor->erase(*io_pWorker);
        }
        *io_pWorker = 0;
        // Destroyed here, after the registry is free again: the drain and joins take a while, and other workers'
        // calls go on meanwhile.
        last.reset();
        return VUREX_STATUS_OK;
    });
}

// Attaches an acquisition context, or detaches it with handle 0. This also decides where the
// worker's input comes from: while a context is set, the two ingest functions refuse measurements
// and session files.
int vurex_worker_set_acq_cont(int i_worker, int i_acq_cont) noexcept
{
    return call_frame("vurex_worker_set_acq_cont", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        const auto worker = worker_of(i_worker);
        // The component is resolved before the setter is entered, so a lookup that throws leaves
        // the worker as it was.
        worker->setAcquisitionContext(component_of(_acqContVault, i_acq_cont));
        return VUREX_STATUS_OK;
    });
}

// Follows the same pattern as the acquisition context setter, as do the exporter and viewer
// setters below: worker first, then component, with 0 for detaching. None of these three is
// consulted when measurements or files are ingested.
int vurex_worker_set_proc_cont(int i_worker, int i_proc_cont) noexcept
{
    return call_frame("vurex_worker_set_proc_cont", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        const auto worker = worker_of(i_worker);
        worker->setProcessingContext(component_of(_procContVault, i_proc_cont));
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_set_exporter(int i_worker, int i_exporter) noexcept
{
    return call_frame("vurex_worker_set_exporter", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        const auto worker = worker_of(i_worker);
        worker->setExporter(component_of(_exporterVault, i_exporter));
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_set_viewer(int i_worker, int i_viewer) noexcept
{
    return call_frame("vurex_worker_set_viewer", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        const auto worker = worker_of(i_worker);
        worker->setViewer(component_of(_viewerVault, i_viewer));
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_start(int i_worker) noexcept
{
    return call_frame("vurex_worker_start", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        // The temporary pointer lives until the end of the statement, so the worker cannot be
        // destroyed while the call is running, even if its handle is freed meanwhile.
        worker_of(i_worker)->startProcessing();
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_stop(int i_worker) noexcept
{
    return call_frame("vurex_worker_stop", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        worker_of(i_worker)->stopProcessing();
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_drop_all_queued(int i_worker) noexcept
{
    return call_frame("vurex_worker_drop_all_queued", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        worker_of(i_worker)->dropAllQueued();
        return VUREX_STATUS_OK;
    });
}

// Queues one measurement for processing. The checks run in a fixed order, so a worker with an
// acquisition context reports that first, even if the measurement handle is 0 as well.
int vurex_worker_ingest_mesu(int i_worker, int i_mesu) noexcept
{
    return call_frame("vurex_worker_ingest_mesu", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        const auto worker = worker_of(i_worker);
        if (worker->hasAcquisitionContext()) {
            throw halvex::common::exception_invalid_value(
                halvex::translate("Failed to ingest measurement: Worker has acquisition context set!"), 1);
        }
        // Tested ahead of the registry lookup, so that an empty handle gets its own message.
        if (i_mesu == 0) {
            throw halvex::common::exception_invalid_value(
                halvex::translate("Failed to ingest measurement: Empty measurement received!"), 1);
        }
        // The registry's own object: processing changes what the caller's handle refers to.
        if (!worker->ingestMeasurement(lookup(_mesuVault, i_mesu))) {
            // A false return is reported as a full queue. It is raised as an invalid state, not an
            // invalid value, since nothing is wrong with the arguments and the same call can
            // succeed once the queue has room.
            throw halvex::common::exception_invalid_state(
                halvex::translate("Failed to ingest measurement: Worker input queue full!"), 1);
        }
        return VUREX_STATUS_OK;
    });
}

// Queues a session file with a choice of its frames, under the same conditions as a single
// measurement: no acquisition context, a non-zero handle and room in the input queue.
int vurex_worker_ingest_session_file(int i_worker, int i_session_file, const char* i_frame_selection) noexcept
{
    return call_frame("vurex_worker_ingest_session_file", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        const auto worker = worker_of(i_worker);
        if (worker->hasAcquisitionContext()) {
            throw halvex::common::exception_invalid_value(
                halvex::translate("Failed to ingest session file: Worker has acquisition context set!"), 1);
        }
        if (i_session_file == 0) {
            throw halvex::common::exception_invalid_argument(
                halvex::translate("Failed to ingest session file: Empty session received."), 1);
        }
        auto session_file = lookup(_sessionFileVault, i_session_file);
        // A null selection stands for "all". It has to be tested before the string is built,
        // because constructing a std::string from a null pointer is undefined. Other text is
        // passed on unchanged.
        const std::string selection = i_frame_selection == nullptr ? "all" : i_frame_selection;
        if (!worker->ingestSessionFile(std::move(session_file), selection)) {
            throw halvex::common::exception_invalid_state(
                halvex::translate("Failed to ingest session file: Worker input queue full!"), 1);
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_query_session_progress(int i_worker, double* o_progress) noexcept
{
    return call_frame("vurex_worker_query_session_progress", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_progress, "o_progress");
        *o_progress = worker_of(i_worker)->getSessionProgress();
        // A negative progress means that no session is active. The value has already been written
        // to the output by then, so the caller finds the negative number there along with the
        // error status.
        if (*o_progress < 0) {
            throw halvex::common::exception_invalid_state(
                halvex::translate("Failed to query session progress: No session active!"), 1);
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_get_state(int i_worker, vurex_worker_state_t* o_state) noexcept
{
    return call_frame("vurex_worker_get_state", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_state, "o_state");
        // The fields are filled from the result of a single getState call, so they belong together
        // in a way that separate calls to the single-value getters do not guarantee.
        const auto state = worker_of(i_worker)->getState();
        o_state->queued_measurements = state->queued_measurements;
        o_state->queued_session_files = state->queued_session_files;
        o_state->queued_frames = state->queued_frames;
        o_state->threads_busy = state->threads_busy;
        o_state->results_waiting = state->results_waiting;
        o_state->has_acquisition_context = as_flag(state->has_acquisition_context);
        o_state->is_processing = as_flag(state->is_processing);
        return VUREX_STATUS_OK;
    });
}

// The answer holds only for the moment of the call. With several consumers another thread may take
// the result first, so a caller must still expect VUREX_STATUS_NOT_AVAILABLE from
// vurex_worker_get_next_result.
int vurex_worker_has_next_result(int i_worker, int* o_has_next) noexcept
{
    return call_frame("vurex_worker_has_next_result", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_has_next, "o_has_next");
        *o_has_next = as_flag(worker_of(i_worker)->hasNextResult());
        return VUREX_STATUS_OK;
    });
}

// Waits up to the time-out for the next result and hands out its measurement and views as new
// handles. Either output may be null, and that part of the result is then not handed out. A status
// other than OK does not mean empty outputs: a result that could not be stored, for example, can
// return VUREX_STATUS_NOT_STORED together with a measurement handle, which the caller then has to
// free.
int vurex_worker_get_next_result(int i_worker, int* o_pMesu, int* o_pView, std::int64_t i_timeout_ms) noexcept
{
    return call_frame("vurex_worker_get_next_result", [&](Frame& frame) -> int {
        frame.require(i_worker, "i_worker");
        // Kept in a local variable for the whole wait, so freeing the handle from another thread
        // does not destroy the worker under this call.
        const auto worker = worker_of(i_worker);
        std::shared_ptr<Worker::workerItem> item;
        try {
            // The relative time-out becomes a fixed point in time: 250 waits until 250 ms from
            // now, while 0 or a negative number gives a deadline that has already come, which
            // makes the call a poll.
            item = worker->getNextResult(deadline_after(i_timeout_ms));
        } catch (const halvex::common::exception_base&) {
            // Both outputs are cleared, so that a caller who reuses its variables is not left with
            // the handles of an earlier result.
            for (int* out : {o_pMesu, o_pView}) {
                if (out != nullptr) {
                    *out = 0;
                }
            }
            // Any library exception from the wait ends up here, not just an expired deadline.
            // Exceptions of other types go on to call_frame.
            return frame.report(VUREX_STATUS_NOT_AVAILABLE, halvex::translate("Worker does not have a result ready."));
        }
        if (o_pMesu != nullptr) {
            *o_pMesu = 0;
            if (item->measurement) {
                // Must come before the store, which moves the measurement out of the item. It also
                // means the step is added before the new handle is known to anyone.
                trace_return(*item->measurement);
                *o_pMesu = store(_mesuVault, std::move(item->measurement));
            }
        }
        if (o_pView != nullptr) {
            *o_pView = 0;
            // All views of the item go under one handle. Without views the output stays 0.
            if (!item->views.empty()) {
                *o_pView = store(_viewVault, item->views);
            }
        }
        // Evaluated last, after the outputs are filled, so that a failure in one stage does not
        // withhold what the others produced.
        switch (item->result) {
        case Worker::processFailed:
            return frame.report(VUREX_STATUS_NOT_PROCESSED,
                                halvex::translate("Worker could not process the measurement."));
        case Worker::storeFailed:
            return frame.report(VUREX_STATUS_NOT_STORED, halvex::translate("Worker could not store the measurement."));
        case Worker::viewFailed:
            return frame.report(VUREX_STATUS_NO_VIEW, halvex::translate("Worker could not generate a view."));
        // Every result value not named above counts as success.
        default: return VUREX_STATUS_OK;
        }
    });
}

int vurex_worker_get_queue_used(int i_worker, int* o_used) noexcept
{
    return call_frame("vurex_worker_get_queue_used", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_used, "o_used");
        *o_used = clamped(worker_of(i_worker)->getOutQueueUsed());
        return VUREX_STATUS_OK;
    });
}

// Takes the number from a full state query and limits it to the int range, whereas
// vurex_worker_get_state passes the field on without that limit.
int vurex_worker_get_threads_busy(int i_worker, int* o_busy) noexcept
{
    return call_frame("vurex_worker_get_threads_busy", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_busy, "o_busy");
        *o_busy = clamped(worker_of(i_worker)->getState()->threads_busy);
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_is_processing(int i_worker, int* o_flag) noexcept
{
    return call_frame("vurex_worker_is_processing", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_flag, "o_flag");
        *o_flag = as_flag(worker_of(i_worker)->isProcessing());
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_is_processing_mandatory(int i_worker, int* o_flag) noexcept
{
    return call_frame("vurex_worker_is_processing_mandatory", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_flag, "o_flag");
        *o_flag = as_flag(worker_of(i_worker)->isProcessingMandatory());
        return VUREX_STATUS_OK;
    });
}

// Reads the limit from the worker's settings, not from its current load. The four limit getters
// return 64-bit values and do not cut them to INT_MAX as the counts are.
int vurex_worker_get_input_queue_limit(int i_worker, std::int64_t* o_limit) noexcept
{
    return call_frame("vurex_worker_get_input_queue_limit", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_limit, "o_limit");
        *o_limit = static_cast<std::int64_t>(worker_of(i_worker)->getSettings()->input_queue_limit);
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_get_mandatory_queue_limit(int i_worker, std::int64_t* o_limit) noexcept
{
    return call_frame("vurex_worker_get_mandatory_queue_limit", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_limit, "o_limit");
        *o_limit = static_cast<std::int64_t>(worker_of(i_worker)->getSettings()->mandatory_queue_limit);
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_get_supplementary_queue_limit(int i_worker, std::int64_t* o_limit) noexcept
{
    return call_frame("vurex_worker_get_supplementary_queue_limit", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_limit, "o_limit");
        *o_limit = static_cast<std::int64_t>(worker_of(i_worker)->getSettings()->supplementary_queue_limit);
        return VUREX_STATUS_OK;
    });
}

// To judge how full the output queue is, compare this with vurex_worker_get_queue_used in 64 bits,
// since the limit may be larger than an int.
int vurex_worker_get_output_queue_limit(int i_worker, std::int64_t* o_limit) noexcept
{
    return call_frame("vurex_worker_get_output_queue_limit", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_limit, "o_limit");
        *o_limit = static_cast<std::int64_t>(worker_of(i_worker)->getSettings()->output_queue_limit);
        return VUREX_STATUS_OK;
    });
}

// The flag comes back as 1 or 0, not as the number given at creation: a 5 was reduced to true
// there and reads as 1. The two skip flags below behave alike.
int vurex_worker_get_can_drop_results(int i_worker, int* o_flag) noexcept
{
    return call_frame("vurex_worker_get_can_drop_results", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_flag, "o_flag");
        *o_flag = as_flag(worker_of(i_worker)->getSettings()->can_drop_results);
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_get_can_skip_measurements(int i_worker, int* o_flag) noexcept
{
    return call_frame("vurex_worker_get_can_skip_measurements", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_flag, "o_flag");
        *o_flag = as_flag(worker_of(i_worker)->getSettings()->can_skip_measurements);
        return VUREX_STATUS_OK;
    });
}

int vurex_worker_get_can_skip_supplementary(int i_worker, int* o_flag) noexcept
{
    return call_frame("vurex_worker_get_can_skip_supplementary", [&](Frame& frame) {
        frame.require(i_worker, "i_worker");
        frame.require(o_flag, "o_flag");
        *o_flag = as_flag(worker_of(i_worker)->getSettings()->can_skip_supplementary);
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"
