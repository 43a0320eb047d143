/*
 * Runs a continuous acquisition through a worker and counts what comes out of it. The acquisition
 * context is brought up and switched to Internal mode, then the processing context, exporter,
 * viewer and acquisition context are attached to the worker before it starts. The loop collects
 * results until the run time is over, deriving the drops from jumps in their ids. Shutdown goes
 * the other way round: worker, acquisition, detaching, and a flush of the exporter before its
 * files are counted.
 */
#include "demo_worker.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/processing/view_exporter.hpp>
#include <halvex/processing/viewer.hpp>
#include <halvex/processing/worker.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "demo_files.hpp"

namespace halvex::demo {
namespace demo_worker_detail {
namespace {
// Limits each single wait for the acquisition context, not the section as a whole; `run_time` is
// how long results are collected.
constexpr auto patience = std::chrono::seconds(20);
constexpr auto run_time = std::chrono::seconds(3);

[[noreturn]] void fail(const std::string& what)
{
    throw common::exception_invalid_state(to_wmsg(what), 1);
}

// Turns a future that isn't ready within `patience` into an exception naming the request. The
// final get() is there to rethrow an error stored in the future; the status it returns is not
// looked at.
void wait_for(const std::shared_future<common::relayed_types::update_status>& done, const std::string& what)
{
    if (done.wait_for(patience) != std::future_status::ready) {
        fail(what + " was not answered.");
    }
    done.get();
}

std::size_t files_below(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    // A recursive iterator throws on a folder that does not exist, so a run that exported nothing
    // counts as 0 instead. Directories are walked through but not counted.
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            count += entry.is_regular_file() ? 1 : 0;
        }
    }
    return count;
}
}  // namespace
}  // namespace demo_worker_detail

void show_worker(const std::filesystem::path& out_dir, std::ostream& out)
{
    sdk::register_all_modules();
    const auto init = tools::process_path() / "calibrations" / "delvane1-synth" / "init.xml";
    const auto calibration = std::make_shared<factory::Calibration>(
        read_file(init), "", "delvane1-synth", init.parent_path(), true, std::nullopt, std::nullopt);
    auto context = std::make_shared<acquisition::AcquisitionContext>(calibration);
    // The steady clock keeps the deadline right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + demo_worker_detail::patience;
    while (!context->get_isInitialized()) {
        if (std::chrono::steady_clock::now() > deadline) {
            demo_worker_detail::fail("The acquisition context did not come up.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the context offers only polling
    }
    // Waiting here makes sure that the mode is in force before continuous acquisition is requested
    // below.
    demo_worker_detail::wait_for(context->set_operation_mode(data::OperatingMode::Internal), "The switch to Internal");

    const auto folder = out_dir / "worker";
    const auto plugin = read_file(tools::process_path() / "userplugins" / "ndvi.xml");
    auto general = std::make_shared<const processing::GeneralExportSettings>(
        folder, "all", 1, 0.0, processing::GeneralExportSettings::InterpolationType::Nearest,
        processing::GeneralExportSettings::Algorithm::Noop, false, false, false, true, 0.0);
    auto exporter = std::make_shared<processing::ViewExporter>(
        general, std::make_shared<const processing::ViewExportSettings>(plugin));
    auto viewer = std::make_shared<processing::Viewer>(std::make_shared<const processing::ViewerSettings>(
        "", 1.0, processing::ViewerSettings::InterpolationType::Nearest, processing::ViewerSettings::Algorithm::Noop,
        false, false, 1.0));

    // The line printed below names pool and output sizes as fixed text, so a change of these
    // numbers has to be repeated there.
    processing::Worker worker(std::make_shared<const processing::WorkerSettings>(
        processing::WorkerSettings{4, 2, 2, 8, false, false, false}));
    auto processing = std::make_shared<processing::ProcessingContext>(calibration);
    processing->set_arguments(processing::ProcessingArguments(data::CaptureMode::Cube_Raw, false));
    worker.setProcessingContext(processing);
    worker.setExporter(exporter);
    worker.setViewer(viewer);
    worker.setAcquisitionContext(context);
    out << "  worker: pools of 2, output of 8; processing is "
        << (worker.isProcessingMandatory() ? "mandatory" : "supplementary") << " work\n";

    demo_worker_detail::wait_for(context->continuous(true), "Continuous acquisition");
    worker.startProcessing();
    // The clock starts only once acquisition has been confirmed and the worker started, so the
    // start-up time does not lower the frame rate.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + demo_worker_detail::run_time;
    std::map<int, int> statuses;  // result kind -> count
    std::uint64_t results = 0;
    std::uint64_t gaps = 0;
    std::optional<std::uint64_t> last_id;
    while (std::chrono::steady_clock::now() < end) {
        try {
            // A wait of 200 ms at a time lets the loop notice the end of the run even when no
            // results come, and overrun it by about that much at most.
            const auto item = worker.getNextResult(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
            // Ids that follow one another add nothing. The first result adds its own id, as ids
            // are taken to start at 0: results 1, 2 and 5 give 1 + 0 + 2 = 3 drops.
            gaps += last_id ? item->id - *last_id - 1 : item->id;
            last_id = item->id;
            ++results;
            ++statuses[static_cast<int>(item->result)];
        } catch (const common::exception_base&) {
            // nothing within 200 ms: look at the clock again
        }
    }
    // The elapsed time is measured because the last wait can run past `end`; dividing by the
    // nominal three seconds would make the rate too high.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    worker.stopProcessing();
    context->continuous(false).wait_for(demo_worker_detail::patience);
    worker.setAcquisitionContext(nullptr);
    // Flushed before the files are counted below, so that the count covers the exports still
    // pending.
    exporter->flush();

    // Adding 0.5 before the cast rounds to the nearest whole number: 101 results in 3.1 s are
    // 32.58 and print as 33.
    out << "  " << results << " results in " << demo_worker_detail::run_time.count()
        << " s: " << static_cast<int>(results / seconds + 0.5) << " frames/s, " << gaps << " dropped\n";
    out << "  results by kind (0 ok, 1 not processed, 2 not stored, 3 no view):";
    for (const auto& [kind, count] : statuses) {
        out << " " << kind << ":" << count;
    }
    out << "\n  files written below " << folder.filename().string() << ": " << demo_worker_detail::files_below(folder)
        << "\n";
    // Checked last, so the figures are printed even when the run fails.
    if (results == 0) {
        demo_worker_detail::fail("The worker returned no result.");
    }
}
}  // namespace halvex::demo
