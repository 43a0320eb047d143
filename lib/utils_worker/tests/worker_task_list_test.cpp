// Which tasks the worker lists for the attached components, in which pool and order, and what the tasks record.
#include <halvex/processing/worker.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/log.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/cube_exporter.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/processing/viewer.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/test/watchdog.hpp>

#include "../src/worker_pimpl.hpp"
#include "factory_test_support.hpp"
#include "reference_fixtures.hpp"
#include "worker_test_support.hpp"

namespace halvex::processing {
namespace {

using testing::CountingExporter;
using testing::measurement;

using data::Measurement;
using pimpl = Worker::pimpl;
using task_fn = void (*)(pimpl::item_ptr, std::shared_ptr<pimpl::workerContexts>);

// The two cube kinds differ only in the last CubeExportSettings argument, yet they lead to
// different lists: cube_full exports as an ordinary mandatory task, cube_as_taken exports ahead of
// processing and adds the thumbnail task.
enum class exporter_kind {
    none,
    other,
    cube_full,
    cube_as_taken
};

// Builds the components that the tests attach to a worker. The constructor registers the product
// under the same name that processing() puts into its calibration document, so the registration is
// in place before a test body asks for a context.
class WorkerTaskLists : public ::testing::Test {
protected:
    WorkerTaskLists()
    {
        set_global_loglevel(common::level::debug);
        testing::register_product<test::TestProduct>("WORKERTASKS");
    }

    std::shared_ptr<const GeneralExportSettings> general() const
    {
        return std::make_shared<const GeneralExportSettings>(
            dir.path() / "export", "all", 1, 0.0, GeneralExportSettings::InterpolationType::Nearest,
            GeneralExportSettings::Algorithm::Noop, false, false, false, false, 0.0);
    }
    // For none it returns null, which the row test still passes to setExporter: that call makes
    // the worker build its lists, and the build is what gets recorded.
    std::shared_ptr<SingleExporter> exporter(exporter_kind kind) const
    {
        if (kind == exporter_kind::none) {
            return nullptr;
        }
        if (kind == exporter_kind::other) {
            return std::make_shared<CountingExporter>(dir.path() / "export");
        }
        return std::make_shared<CubeExporter>(
            general(), std::make_shared<const CubeExportSettings>(false, false, false, std::nullopt, false, false, 1, 1,
                                                                  std::chrono::milliseconds(10),
                                                                  kind == exporter_kind::cube_full));
    }
    // The calibration knows the single mode Internal and refers to the product registered in the
    // constructor; the two names must stay equal.
    std::shared_ptr<ProcessingContext> processing() const
    {
        auto calibration = std::make_shared<factory::Calibration>(
            test::calibration_document("<operation><mode name=\"Internal\"/></operation>", "WORKERTASKS"), "", "cal-id",
            dir.path() / "cam", false, std::nullopt, std::nullopt);
        return std::make_shared<ProcessingContext>(calibration);
    }
    static std::shared_ptr<Viewer> viewer()
    {
        return std::make_shared<Viewer>(std::make_shared<const ViewerSettings>(
            "", 1.0, ViewerSettings::InterpolationType::Nearest, ViewerSettings::Algorithm::Noop, false, false, 1.0));
    }
    static std::shared_ptr<const WorkerSettings> settings()
    {
        return std::make_shared<WorkerSettings>(WorkerSettings{10, 1, 1, 10, false, false, false});
    }

    test::watchdog guard{std::chrono::seconds(120)};
    // As a fixture member it outlives the workers, which are locals of the test bodies, so the
    // export directory's parent exists as long as an exporter may use it.
    test::temp_directory dir;
};

// Turns a task list into plain function addresses, because std::function objects cannot be
// compared with each other.
std::vector<task_fn> functions(const std::vector<pimpl::task>& list)
{
    std::vector<task_fn> out;
    for (const auto& task : list) {
        // target() gives a pointer only if the stored callable has exactly this function pointer
        // type. A lambda or a bound call becomes a null entry, which keeps the length and position
        // and so shows up as a mismatch against the expected list.
        const auto* target = task.target<task_fn>();
        out.push_back(target ? *target : nullptr);
    }
    return out;
}

// One set of attached components with the lists, the flag and the log lines expected from it;
// order counts in all three vectors.
struct ListCase {
    const char* name;
    exporter_kind exporter;
    bool processing;
    std::vector<task_fn> mandatory;
    std::vector<task_fn> supplementary;  // without the view task a viewer adds last
    // Follows the exporter rather than the presence of a processing context:
    // full_cube_exporter_alone expects true without one, and cube_exporter_with_processing expects
    // false although it has one.
    bool processing_is_mandatory;
    std::vector<std::string> debug_lines;  // without the viewer's line
};

// WorkerTaskLists already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class WorkerTaskListRows : public WorkerTaskLists, public ::testing::WithParamInterface<std::tuple<ListCase, bool>> {};

TEST_P(WorkerTaskListRows, ListsFollowTheAttachedComponents)
{
    const auto& [row, with_viewer] = GetParam();
    Worker worker(settings());
    auto& impl = WorkerSeam::of(worker);
    // Attached before the sink exists, so the lines of this earlier build are not among the
    // recorded ones.
    if (row.processing) {
        worker.setProcessingContext(processing());
    }
    test::scoped_recording_sink sink;
    worker.setExporter(exporter(row.exporter));  // the last setter's build is the one recorded
    if (with_viewer) {
        worker.setViewer(viewer());
    }
    // The row is const and shared with the run without a viewer, so the expectation is extended in
    // a copy.
    auto supplementary = row.supplementary;
    auto lines = row.debug_lines;
    if (with_viewer) {
        supplementary.push_back(&pimpl::taskGenerateView);
    }
    EXPECT_EQ(functions(*impl.mandatory_tasks), row.mandatory);
    EXPECT_EQ(functions(*impl.supplementary_tasks), supplementary);
    EXPECT_EQ(worker.isProcessingMandatory(), row.processing_is_mandatory);

    std::vector<std::string> adding;
    // Splits the log at the viewer's setter. Without a viewer the marker never appears and the
    // lines of the whole recording are compared.
    bool first_build_done = false;
    for (const auto& text : test::texts_at(sink, common::level::debug)) {
        if (text == "Worker: Set Viewer...") {
            first_build_done = true;  // the viewer's build repeats the lines, plus its own
        }
        if (!first_build_done && text.rfind("Worker: Adding ", 0) == 0) {
            adding.push_back(text);
        }
    }
    EXPECT_EQ(adding, lines);
    // The view task goes last in the supplementary list, so its line must also be the last debug
    // line of the build.
    if (with_viewer) {
        const auto all = test::texts_at(sink, common::level::debug);
        EXPECT_EQ(all.back(), "Worker: Adding view generation as supplementary task");
    }
}

// These texts are compared letter for letter with what the worker logs, including the spelling
// informThumbnal; a change on one side alone fails the rows.
const std::string export_first = "Worker: Adding Export as first mandatory task";
const std::string proc_mandatory = "Worker: Adding processing as mandatory task";
const std::string proc_supplementary = "Worker: Adding processing as supplementary task";
const std::string thumbnail = "Worker: Adding informThumbnal as supplementary task";
const std::string export_mandatory = "Worker: Adding export as mandatory task";

// Combine runs each of the six rows with and without a viewer, twelve tests in all. In
// cube_exporter_with_processing four tasks are listed but three lines expected, since
// taskSetReferences is not announced in the log.
INSTANTIATE_TEST_SUITE_P(
    Components, WorkerTaskListRows,
    ::testing::Combine(::testing::Values(ListCase{"no_exporter_with_processing",
                                                  exporter_kind::none,
                                                  true,
                                                  {},
                                                  {&pimpl::taskProcess},
                                                  false,
                                                  {proc_supplementary}},
                                         ListCase{"nothing", exporter_kind::none, false, {}, {}, false, {}},
                                         ListCase{"other_exporter_with_processing",
                                                  exporter_kind::other,
                                                  true,
                                                  {&pimpl::taskProcess, &pimpl::taskExport},
                                                  {},
                                                  true,
                                                  {proc_mandatory, export_mandatory}},
                                         ListCase{"full_cube_exporter_alone",
                                                  exporter_kind::cube_full,
                                                  false,
                                                  {&pimpl::taskExport},
                                                  {},
                                                  true,
                                                  {export_mandatory}},
                                         ListCase{"cube_exporter_with_processing",
                                                  exporter_kind::cube_as_taken,
                                                  true,
                                                  {&pimpl::taskSetReferences, &pimpl::taskExport},
                                                  {&pimpl::taskProcess, &pimpl::taskInformThumbnail},
                                                  false,
                                                  {export_first, proc_supplementary, thumbnail}},
                                         ListCase{"cube_exporter_alone",
                                                  exporter_kind::cube_as_taken,
                                                  false,
                                                  {&pimpl::taskExport},
                                                  {&pimpl::taskInformThumbnail},
                                                  false,
                                                  {export_first, thumbnail}}),
                       ::testing::Bool()),
    [](const auto& info) {
        // Test names must be unique within the suite, so the viewer half gets a suffix: "nothing"
        // and "nothing_and_viewer".
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_and_viewer" : "");
    });

// Processing that fails keeps the measurement from the exporter and comes back as processFailed.
TEST_F(WorkerTaskLists, FailedProcessingIsNotExported)
{
    Worker worker(settings());
    auto counting = std::make_shared<CountingExporter>(dir.path() / "export");
    worker.setProcessingContext(processing());
    // This kind of exporter puts processing and export into the mandatory list in that order, so
    // the export task comes after the failure and has to respect it.
    worker.setExporter(counting);
    ASSERT_TRUE(worker.ingestMeasurement(measurement(1)));  // names no calibration: cannot be processed
    worker.startProcessing();
    auto result = worker.getNextResult(std::chrono::system_clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(result->result, Worker::processFailed);
    EXPECT_EQ(counting->calls, 0);
}

// An exporter that answers false gives storeFailed; a viewer with nothing to show then gives viewFailed with no
// views, overwriting the earlier failure.
TEST_F(WorkerTaskLists, LaterFailureOverwritesAnEarlierOne)
{
    Worker worker(settings());
    worker.setExporter(std::make_shared<CountingExporter>(dir.path() / "export", CountingExporter::answer::refused));
    ASSERT_TRUE(worker.ingestMeasurement(measurement(1)));
    worker.startProcessing();
    // Taken before the viewer is attached, so this result shows the exporter's refusal alone.
    EXPECT_EQ(worker.getNextResult(std::chrono::system_clock::now() + std::chrono::minutes(1))->result,
              Worker::storeFailed);
    // The refusing exporter stays attached, so the second item fails in both tasks.
    // startProcessing is not called again: the test relies on the setter leaving the worker
    // running.
    worker.setViewer(viewer());
    ASSERT_TRUE(worker.ingestMeasurement(measurement(2)));  // no cube, preview or pan: nothing to show
    auto result = worker.getNextResult(std::chrono::system_clock::now() + std::chrono::minutes(1));
    // An item carries a single result value; the view task runs after the export, so its failure
    // is the one that remains.
    EXPECT_EQ(result->result, Worker::viewFailed);
    EXPECT_TRUE(result->views.empty());
}

}  // namespace
}  // namespace halvex::processing
