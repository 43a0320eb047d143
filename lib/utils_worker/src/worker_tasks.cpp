// The worker's tasks and the rule that puts them into the mandatory and the supplementary list.
#include <exception>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/processing/cube_exporter.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/processing/single_exporter.hpp>
#include <halvex/processing/viewer.hpp>

#include "worker_pimpl.hpp"

namespace halvex::processing {
namespace {
// Supplies the steps a measurement goes through and decides which of them are mandatory and which
// supplementary. Each task takes the shared item, returns quietly if the component it needs is not
// attached, and otherwise calls that component through a common wrapper that turns a failure into
// a log line and usually a result code. That code is the link between tasks: a processing failure
// recorded earlier makes export, view generation and the thumbnail notice do nothing. The list
// builder picks tasks and their order from the attached components, then replaces both lists
// together.
constexpr const char* task_logger = "vurex_libs";

/// Runs `call`; a failure is logged with `text` and recorded as `failure` (nothing recorded for `ok`). Failures
/// outside the library's own exceptions are contained the same way, so the item is still filed.
template <class Call>
void guarded(Worker::workerItem& item, Worker::workerResult failure, const char* text, Call&& call)
{
    // A false return is recorded without a log line here, so the callables write their own
    // warning. The text is used only for exceptions and needs a {1} to take the message.
    try {
        if (!call()) {
            // Success never resets the result, so an earlier failure survives later tasks that
            // succeed. A later failure does replace it: storeFailed followed by a failing view
            // ends as viewFailed.
            item.result = failure == Worker::ok ? item.result : failure;
        }
        return;
    } catch (const common::exception_base& error) {
        log_error(wformat(translate(text)) % error.what_localized(), task_logger);
    } catch (const std::exception& error) {
        log_error(wformat(translate(text)) % error.what(), task_logger);
    } catch (...) {
        log_error(wformat(translate(text)) % "unknown exception", task_logger);
    }
    // Reached only from the catch blocks, since the normal path has already returned; both paths
    // apply the same rule for ok.
    item.result = failure == Worker::ok ? item.result : failure;
}
}  // namespace

// Tasks read the components without the contexts' lock: every setter drains the pools before it changes them.

void Worker::pimpl::taskProcess(item_ptr item, std::shared_ptr<workerContexts> contexts)
{
    if (!contexts->processing_context) {
        return;
    }
    log_debug("Worker: apply proc to " + std::to_string(item->id));
    // The lambda may capture by reference because guarded runs it before returning.
    guarded(*item, processFailed, "Worker: Error occured while processing measurement: {1}", [&] {
        const bool processed = contexts->processing_context->apply(item->measurement);
        if (!processed) {
            log_warning(translate("Worker could not process measurement!"), task_logger);
        }
        return processed;
    });
}

void Worker::pimpl::taskSetReferences(item_ptr item, std::shared_ptr<workerContexts> contexts)
{
    if (!contexts->processing_context) {
        return;
    }
    log_debug("Worker: apply refs to " + std::to_string(item->id));
    guarded(*item, processFailed, "Worker: Error occured while processing measurement: {1}", [&] {
        contexts->processing_context->apply_references(item->measurement);
        // Only an exception counts as failure here. It is recorded as processFailed, which makes a
        // following taskExport skip the item.
        return true;
    });
}

void Worker::pimpl::taskExport(item_ptr item, std::shared_ptr<workerContexts> contexts)
{
    if (!contexts->exporter) {
        return;
    }
    log_debug("Worker: apply exporter to " + std::to_string(item->id));
    // Only processFailed blocks the export; any other result still lets the measurement be stored.
    if (item->result == processFailed) {
        return;
    }
    guarded(*item, storeFailed, "Worker: Error occured while exporting measurement: {1}", [&] {
        const bool stored = contexts->exporter->apply(item->measurement);
        if (!stored) {
            log_warning(translate("Worker could not export measurement!"), task_logger);
        }
        return stored;
    });
}

void Worker::pimpl::taskGenerateView(item_ptr item, std::shared_ptr<workerContexts> contexts)
{
    if (!contexts->viewer) {
        return;
    }
    log_debug("Worker: apply viewer to " + std::to_string(item->id));
    // An item whose export failed still gets a view, because storeFailed is not tested here.
    if (item->result == processFailed) {
        return;
    }
    guarded(*item, viewFailed, "Worker: Error occured while generating view of measurement: {1}", [&] {
        item->views = contexts->viewer->apply(item->measurement);
        if (item->views.empty()) {
            log_warning(translate("Worker could not generate view from measurement!"), task_logger);
        }
        // An empty set of views counts as a failure and is recorded as viewFailed, even though
        // nothing was thrown.
        return !item->views.empty();
    });
}

void Worker::pimpl::taskInformThumbnail(item_ptr item, std::shared_ptr<workerContexts> contexts)
{
    // Listed only with a cube exporter, and useful only once a view exists to be its thumbnail.
    const auto* cube = dynamic_cast<const CubeExporter*>(contexts->exporter.get());
    if (!cube || !contexts->viewer || item->result == processFailed) {
        return;
    }
    log_debug("Worker: send Thumbnail of " + std::to_string(item->id) + " to exporter");
    // Passing ok as the failure code means an exception is logged but the item's result stays as
    // it was.
    guarded(*item, ok, "Worker: Error occured while generating view of measurement: {1}", [&] {
        cube->notify_thumbnail(item->measurement);
        return true;
    });
}

// Reads the components without locking, relying on the caller's write lock; std::shared_mutex is
// not recursive, so it must not be locked again here. For example, a processing context, a viewer
// and an exporter that is not a CubeExporter give taskProcess, taskExport as mandatory and
// taskGenerateView as supplementary. Without the exporter, the mandatory list is empty and
// taskProcess, taskGenerateView are supplementary.
void Worker::pimpl::buildTaskLists()
{
    std::vector<task> mandatory_list;
    std::vector<task> supplementary_list;
    const auto* cube = dynamic_cast<const CubeExporter*>(contexts->exporter.get());
    // The cast yields null for a missing exporter as well as for another kind, and the short
    // circuit then keeps the settings from being read.
    const bool stores_as_taken = cube && !cube->get_format_settings()->get_full_export();
    const bool has_processing = contexts->processing_context != nullptr;
    bool mandatory_processing = false;
    if (!contexts->exporter) {
        if (has_processing) {
            log_debug("Worker: Adding processing as supplementary task");
            supplementary_list.emplace_back(&taskProcess);
        }
    } else if (stores_as_taken) {
        // The measurement is stored as it came in (with its references); processing may be skipped under load.
        log_debug("Worker: Adding Export as first mandatory task");
        if (has_processing) {
            mandatory_list.emplace_back(&taskSetReferences);
        }
        mandatory_list.emplace_back(&taskExport);
        if (has_processing) {
            log_debug("Worker: Adding processing as supplementary task");
            supplementary_list.emplace_back(&taskProcess);
        }
        log_debug("Worker: Adding informThumbnal as supplementary task");
        supplementary_list.emplace_back(&taskInformThumbnail);
    } else {
        // Any other exporter stores the processed measurement, so processing comes first and is mandatory.
        if (has_processing) {
            log_debug("Worker: Adding processing as mandatory task");
            mandatory_list.emplace_back(&taskProcess);
        }
        log_debug("Worker: Adding export as mandatory task");
        mandatory_list.emplace_back(&taskExport);
        // Follows the branch, not the list: it is true even when no processing context is attached
        // and the export is the only mandatory task.
        mandatory_processing = true;
    }
    if (contexts->viewer) {
        log_debug("Worker: Adding view generation as supplementary task");
        supplementary_list.emplace_back(&taskGenerateView);
    }
    // The flag is atomic and is set outside tasks_mutex, which covers only the two list pointers.
    processing_is_mandatory = mandatory_processing;
    std::scoped_lock lock(tasks_mutex);
    // New vectors are swapped in instead of editing the old ones, so a holder of an earlier
    // pointer keeps an unchanged list. Replacing both under one lock keeps a reader that takes the
    // mutex from seeing a new list paired with an old one.
    mandatory_tasks = std::make_shared<const std::vector<task>>(std::move(mandatory_list));
    supplementary_tasks = std::make_shared<const std::vector<task>>(std::move(supplementary_list));
}

}  // namespace halvex::processing
