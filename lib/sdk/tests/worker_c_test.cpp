// The worker family of the C interface on the fixture files: settings checks, statuses of results, ingestion
// refusals in their order, the performance trace, and freeing one worker while another is in use.
#include <vurex.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <halvex/test/build_paths.hpp>

#include "c_api_fixture.hpp"

namespace vurex_test {
namespace {

namespace fs = std::filesystem;
// Upper bound of two minutes for a wait, so that a worker without a result fails the test instead
// of hanging it.
constexpr std::int64_t generous_ms = 120000;

// `pools` sets both the mandatory and the supplementary limit; a test that needs them apart
// changes one afterwards. The skip and drop flags stay zero, that is off.
vurex_worker_settings_t limits(std::uint64_t input, std::uint64_t pools = 2, std::uint64_t output = 4)
{
    vurex_worker_settings_t record{};
    record.input_queue_limit = input;
    record.mandatory_queue_limit = pools;
    record.supplementary_queue_limit = pools;
    record.output_queue_limit = output;
    return record;
}

// Workers made through `worker` are remembered and freed when the test ends, before the base class
// tears down. A test that calls the create function itself has to add the handle to `workers_` or
// free it.
class WorkerC : public CApiTest {
protected:
    void TearDown() override
    {
        // By reference, since the free call writes zero into the handle.
        for (int& worker : workers_) {
            EXPECT_EQ(vurex_worker_free(&worker), VUREX_STATUS_OK) << last_error();
        }
        CApiTest::TearDown();
    }

    int worker(vurex_worker_settings_t settings = limits(8))
    {
        int handle = 0;
        EXPECT_EQ(vurex_worker_create(&handle, settings), VUREX_STATUS_OK) << last_error();
        // Stored even when creation failed: the handle is then zero, which the free call accepts.
        workers_.push_back(handle);
        return handle;
    }

    static fs::path sample() { return halvex::test::sample_calibrations() / "simproduct"; }
    static int sample_calibration()
    {
        int handle = 0;
        EXPECT_EQ(vurex_calib_create_from_path(sample().c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }
    vurex_export_general_settings_t export_settings() const
    {
        vurex_export_general_settings_t general{};
        // The text fields are arrays of fixed size inside the record; `snprintf` cuts a longer
        // text and still ends it with a zero.
        std::snprintf(general.export_dir, sizeof general.export_dir, "%s", (folder_ / "out").c_str());
        std::snprintf(general.channel_selection, sizeof general.channel_selection, "%s", "all");
        return general;
    }

    std::vector<int> workers_;
};

// ---- Settings ---------------------------------------------------------------------------------------------------

struct SettingsCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    vurex_worker_settings_t settings;
    int status;
};

// Works on a copy and returns it, so a row of the table can change one field of a base record
// within a single expression.
vurex_worker_settings_t with(vurex_worker_settings_t record, const std::function<void(vurex_worker_settings_t&)>& f)
{
    f(record);
    return record;
}

class WorkerCSettings : public WorkerC, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(WorkerCSettings, LimitsAreCheckedAtCreation)
{
    // A value other than zero shows that a refused creation clears the handle.
    int handle = 77;
    EXPECT_EQ(vurex_worker_create(&handle, GetParam().settings), GetParam().status) << last_error();
    if (GetParam().status == VUREX_STATUS_OK) {
        workers_.push_back(handle);
        int flag = -1;
        ASSERT_EQ(vurex_worker_get_can_skip_measurements(handle, &flag), VUREX_STATUS_OK);
        EXPECT_EQ(flag, 0);  // only values above 0 switch skipping on
    } else {
        EXPECT_EQ(handle, 0);
    }
}

// Each row changes one field of a record that is otherwise accepted, so a refusal can come only
// from that field. The rows sit at the edges: 0 and 1025 are refused for a pool while 1024 is
// accepted, and an input limit of 0 is allowed.
INSTANTIATE_TEST_SUITE_P(
    Rows, WorkerCSettings,
    ::testing::Values(
        SettingsCase{"mandatory_0", with(limits(1), [](auto& r) { r.mandatory_queue_limit = 0; }), VUREX_STATUS_ERROR},
        SettingsCase{"supplementary_1025", with(limits(1), [](auto& r) { r.supplementary_queue_limit = 1025; }),
                     VUREX_STATUS_ERROR},
        SettingsCase{"output_0", with(limits(1), [](auto& r) { r.output_queue_limit = 0; }), VUREX_STATUS_ERROR},
        SettingsCase{"pools_1024_input_0", with(limits(0), [](auto& r) { r.mandatory_queue_limit = 1024; }),
                     VUREX_STATUS_OK},
        SettingsCase{"skip_flag_minus_1", with(limits(1), [](auto& r) { r.can_skip_measurements = -1; }),
                     VUREX_STATUS_OK}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WorkerC, GettersReadTheSettingsAndState)
{
    vurex_worker_settings_t settings = limits(5, 2, 4);
    // Makes all four limits differ (5, 2, 3, 4), so a getter reading its neighbour's field would
    // be noticed.
    settings.supplementary_queue_limit = 3;
    settings.can_skip_measurements = 1;
    // Any value above 0 switches the flag on, and the getter gives back 1, not the 7 stored here.
    settings.can_drop_results = 7;
    const int handle = worker(settings);
    std::int64_t limit = 0;
    const std::vector<std::pair<int (*)(int, std::int64_t*), std::int64_t>> limit_rows{
        {vurex_worker_get_input_queue_limit, 5},
        {vurex_worker_get_mandatory_queue_limit, 2},
        {vurex_worker_get_supplementary_queue_limit, 3},
        {vurex_worker_get_output_queue_limit, 4}};
    for (const auto& [getter, expected] : limit_rows) {
        ASSERT_EQ(getter(handle, &limit), VUREX_STATUS_OK) << last_error();
        EXPECT_EQ(limit, expected);
    }
    int flag = -1;
    // The rows after the three flags describe a worker not yet started: nothing runs, waits or is
    // ready.
    const std::vector<std::pair<int (*)(int, int*), int>> flag_rows{{vurex_worker_get_can_skip_measurements, 1},
                                                                    {vurex_worker_get_can_skip_supplementary, 0},
                                                                    {vurex_worker_get_can_drop_results, 1},
                                                                    {vurex_worker_is_processing, 0},
                                                                    {vurex_worker_is_processing_mandatory, 0},
                                                                    {vurex_worker_has_next_result, 0},
                                                                    {vurex_worker_get_queue_used, 0},
                                                                    {vurex_worker_get_threads_busy, 0}};
    for (const auto& [getter, expected] : flag_rows) {
        ASSERT_EQ(getter(handle, &flag), VUREX_STATUS_OK) << last_error();
        EXPECT_EQ(flag, expected);
    }
    ASSERT_EQ(vurex_worker_start(handle), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_worker_is_processing(handle, &flag), VUREX_STATUS_OK);
    // Started counts as processing even with an empty queue; the flag goes back to 0 after the
    // stop below.
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(vurex_worker_stop(handle), VUREX_STATUS_OK);
    // The record comes from the library's own allocation, so it goes back through the matching
    // free call.
    vurex_worker_state_t* state = vurex_worker_state_allocate();
    ASSERT_EQ(vurex_worker_get_state(handle, state), VUREX_STATUS_OK);
    EXPECT_EQ(state->is_processing, 0);
    EXPECT_EQ(state->has_acquisition_context, 0);
    vurex_worker_state_free(state);
}

// ---- Results ----------------------------------------------------------------------------------------------------

struct ResultCase {
    // Also selects the setup in the test body, so renaming a row changes what it tests.
    const char* name;
    int status;
    const char* text;
    bool plain;  // "plain.qv3", which holds a preview to show; else a stored frame, which holds nothing to show
    bool view;
};

class WorkerCResults : public WorkerC, public ::testing::WithParamInterface<ResultCase> {};

// Each failed task gives its status together with the measurement handle; the view handle comes with views only.
TEST_P(WorkerCResults, StatusFollowsTheFailedTask)
{
    const auto& row = GetParam();
    const int handle = worker();
    const std::string status_name = row.name;
    // Each branch gives the worker only the one component whose outcome the row is about. "ok"
    // matches no branch: a worker without any component hands the measurement on and reports
    // success.
    if (status_name == "not_processed") {
        int context = 0;
        ASSERT_EQ(vurex_proc_cont_create_from_calib(sample_calibration(), &context), VUREX_STATUS_OK) << last_error();
        ASSERT_EQ(vurex_worker_set_proc_cont(handle, context), VUREX_STATUS_OK) << last_error();
    } else if (status_name == "not_stored") {
        int exporter = 0;
        ASSERT_EQ(vurex_exporter_create_tiff(&exporter, export_settings(), vurex_export_tiff_settings_t{}),
                  VUREX_STATUS_OK)
            << last_error();
        ASSERT_EQ(vurex_worker_set_exporter(handle, exporter), VUREX_STATUS_OK) << last_error();
    } else if (status_name == "no_view" || status_name == "viewed") {
        int viewer = 0;
        vurex_viewer_settings_t settings{};
        settings.userplugin = "";
        settings.blend_opacity = 1.0;
        ASSERT_EQ(vurex_viewer_create(&viewer, settings), VUREX_STATUS_OK) << last_error();
        ASSERT_EQ(vurex_worker_set_viewer(handle, viewer), VUREX_STATUS_OK) << last_error();
    }
    // Neither measurement fits the sample calibration or is processed.
    int measurement = 0;
    if (row.plain) {
        measurement = load("plain.qv3");
    } else {
        ASSERT_EQ(vurex_session_file_get_mesu(open_session("session.qv3s"), 0, VUREX_SESSION_READ_STORED_FRAMES,
                                              &measurement),
                  VUREX_STATUS_OK)
            << last_error();
    }
    // Ingested before the start: the measurement waits in the queue and is taken up once the
    // worker runs.
    ASSERT_EQ(vurex_worker_ingest_mesu(handle, measurement), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_worker_start(handle), VUREX_STATUS_OK);
    // With -1 in place, outputs left unwritten are noticed: a row without a view expects exactly
    // zero, and the metadata call below would refuse -1 as a measurement.
    int mesu = -1;
    int view = -1;
    EXPECT_EQ(vurex_worker_get_next_result(handle, &mesu, &view, generous_ms), row.status);
    EXPECT_EQ(last_error(), row.text);
    EXPECT_NE(mesu, 0);
    EXPECT_EQ(view != 0, row.view);
    // Reading the metadata proves that the handle names a live measurement even when the task on
    // it failed, so a caller can still use it and has to free it.
    vurex_mesu_metadata_t* metadata = vurex_mesu_metadata_allocate();
    EXPECT_EQ(vurex_measurement_get_metadata(mesu, metadata), VUREX_STATUS_OK) << last_error();
    vurex_mesu_metadata_free(metadata);
}

// "viewed" and "no_view" use the same viewer and differ only in the measurement: the one with a
// preview gives a view, the stored frame does not.
INSTANTIATE_TEST_SUITE_P(
    Rows, WorkerCResults,
    ::testing::Values(ResultCase{"ok", VUREX_STATUS_OK, "Last function returned 'ok'.", false, false},
                      ResultCase{"viewed", VUREX_STATUS_OK, "Last function returned 'ok'.", true, true},
                      ResultCase{"not_processed", VUREX_STATUS_NOT_PROCESSED,
                                 "Worker could not process the measurement.", false, false},
                      ResultCase{"not_stored", VUREX_STATUS_NOT_STORED, "Worker could not store the measurement.",
                                 false, false},
                      ResultCase{"no_view", VUREX_STATUS_NO_VIEW, "Worker could not generate a view.", false, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WorkerC, NoResultReadyGivesNotAvailableAndZeroHandles)
{
    const int handle = worker();
    int mesu = 5;
    int view = 6;
    // The worker was never started and the timeout is zero, so the call comes back at once with
    // nothing. Both handles are cleared, so no old value can pass for a result.
    EXPECT_EQ(vurex_worker_get_next_result(handle, &mesu, &view, 0), VUREX_STATUS_NOT_AVAILABLE);
    EXPECT_EQ(mesu, 0);
    EXPECT_EQ(view, 0);
    EXPECT_EQ(last_error(), "Worker does not have a result ready.");
    // Both outputs may be NULL, and a negative timeout is no error of its own.
    EXPECT_EQ(vurex_worker_get_next_result(handle, nullptr, nullptr, -5), VUREX_STATUS_NOT_AVAILABLE);
}

// The longest timeout waits for the result instead of overflowing into a deadline in the past.
TEST_F(WorkerC, LongestTimeoutWaitsForTheResult)
{
    const int handle = worker();
    ASSERT_EQ(vurex_worker_ingest_mesu(handle, load("plain.qv3")), VUREX_STATUS_OK) << last_error();
    std::atomic<int> status{0};
    // The consumer is launched before the worker starts, so it normally has to wait. With a
    // deadline that had overflowed it could return "not available" at once instead of the result.
    std::thread consumer([&] { status = vurex_worker_get_next_result(handle, nullptr, nullptr, INT64_MAX); });
    ASSERT_EQ(vurex_worker_start(handle), VUREX_STATUS_OK);
    // The join comes first, so the status read below is the final one.
    consumer.join();
    EXPECT_EQ(status, VUREX_STATUS_OK);
}

// ---- Ingestion --------------------------------------------------------------------------------------------------

TEST_F(WorkerC, MeasurementIngestionRefusalsComeInOrder)
{
    // Room for one entry, and the worker is never started, so the first measurement accepted keeps
    // the queue full.
    const int handle = worker(limits(1));
    const int mesu = load("plain.qv3");
    // Zero means "no measurement" and has its own message; a number that was never issued fails in
    // the lookup instead.
    EXPECT_EQ(vurex_worker_ingest_mesu(handle, 0), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Failed to ingest measurement: Empty measurement received!");
    EXPECT_EQ(vurex_worker_ingest_mesu(handle, 4242), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    EXPECT_EQ(vurex_worker_ingest_mesu(handle, mesu), VUREX_STATUS_OK);
    // Refused for lack of room, not as a duplicate: the same handle may be queued many times.
    EXPECT_EQ(vurex_worker_ingest_mesu(handle, mesu), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Failed to ingest measurement: Worker input queue full!");

    int context = 0;
    ASSERT_EQ(vurex_acq_cont_create_from_calib(sample_calibration(), &context), VUREX_STATUS_OK) << last_error();
    // Eight free places, so a full queue cannot be the cause of the refusals that follow.
    const int roomy = worker();
    ASSERT_EQ(vurex_worker_set_acq_cont(roomy, context), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(vurex_worker_ingest_mesu(roomy, 0), VUREX_STATUS_ERROR);  // the context is tested first
    EXPECT_EQ(last_error(), "Failed to ingest measurement: Worker has acquisition context set!");
    // Session zero would be refused too, but the context is reported, so it is tested first here
    // as well.
    EXPECT_EQ(vurex_worker_ingest_session_file(roomy, 0, nullptr), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Failed to ingest session file: Worker has acquisition context set!");
    // Zero takes the context away again, after which the same worker accepts measurements.
    ASSERT_EQ(vurex_worker_set_acq_cont(roomy, 0), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(vurex_worker_ingest_mesu(roomy, mesu), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(vurex_worker_set_acq_cont(roomy, 4242), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
}

TEST_F(WorkerC, SessionIngestionRefusalsComeInOrder)
{
    const int handle = worker(limits(1));
    const int session = open_session("session.qv3s");
    EXPECT_EQ(vurex_worker_ingest_session_file(handle, 0, "all"), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Failed to ingest session file: Empty session received.");
    EXPECT_EQ(vurex_worker_ingest_session_file(handle, 4242, "all"), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    EXPECT_EQ(vurex_worker_ingest_session_file(handle, session, "x-y-z"), VUREX_STATUS_ERROR);
    // The queue has one place, so this success also shows that the three refused calls before it
    // did not take it.
    EXPECT_EQ(vurex_worker_ingest_session_file(handle, session, nullptr), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(vurex_worker_ingest_session_file(handle, session, "0"), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Failed to ingest session file: Worker input queue full!");

    vurex_worker_state_t state{};
    ASSERT_EQ(vurex_worker_get_state(handle, &state), VUREX_STATUS_OK);
    // A session takes one place in the input queue however many frames it brings: one file here,
    // eight frames.
    EXPECT_EQ(state.queued_session_files, 1U);
    EXPECT_EQ(state.queued_frames, 8U);  // NULL selects every stored frame
    // A start value outside the result's range shows that the call wrote the 0.0; the worker never
    // ran, so no frame is done.
    double progress = -5;
    ASSERT_EQ(vurex_worker_query_session_progress(handle, &progress), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(progress, 0.0);
}

TEST_F(WorkerC, ProgressWithoutSessionFails)
{
    const int handle = worker();
    double progress = 5;
    EXPECT_EQ(vurex_worker_query_session_progress(handle, &progress), VUREX_STATUS_ERROR);
    // The failed call overwrites the 5 with -1, which cannot be mistaken for a progress.
    EXPECT_EQ(progress, -1.0);
    EXPECT_EQ(last_error(), "Failed to query session progress: No session active!");
}

// ---- Trace ------------------------------------------------------------------------------------------------------

// A result whose measurement carries a profile adds its line, ending with the step of its return, to the trace file
// in the working directory.
TEST_F(WorkerC, ResultWithProfileWritesATraceLine)
{
    // The trace goes to the working directory, so this has to precede the worker's run. The change
    // holds for the whole process, not just for this test.
    fs::current_path(folder_);
    const int handle = worker();
    ASSERT_EQ(vurex_worker_ingest_mesu(handle, load("items.qv3")), VUREX_STATUS_OK) << last_error();
    ASSERT_EQ(vurex_worker_start(handle), VUREX_STATUS_OK);
    int mesu = 0;
    ASSERT_EQ(vurex_worker_get_next_result(handle, &mesu, nullptr, generous_ms), VUREX_STATUS_OK) << last_error();
    std::vector<fs::path> traces;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        // Only the start of the file name is fixed, so the folder is searched; `rfind` with
        // position 0 matches at the beginning only.
        if (entry.path().filename().string().rfind("vurex_performance_trace_", 0) == 0) {
            traces.push_back(entry.path());
        }
    }
    // Exactly one file: none means no trace was written, and more would leave open which one to
    // read.
    ASSERT_EQ(traces.size(), 1U);
    std::ifstream in(traces.front());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.rfind("ID;42;", 0), 0U) << line;
    // Searched from the end, because the return is the last step of the line. The 14 below is the
    // length of ";WorkerReturn;", so the number starts right after it, and `stoll` stops at the
    // first character that is no digit.
    const auto last_step = line.rfind(";WorkerReturn;");
    ASSERT_NE(last_step, std::string::npos) << line;
    // The bound is 1.6e9 seconds in microseconds; a time in milliseconds, around 1.7e12, would
    // fail.
    EXPECT_GT(std::stoll(line.substr(last_step + 14)), 1600000000000000LL);  // microseconds since the epoch
}

// ---- Life time --------------------------------------------------------------------------------------------------

TEST_F(WorkerC, FreeWritesZeroAndAcceptsZero)
{
    int handle = 0;
    ASSERT_EQ(vurex_worker_create(&handle, limits(4)), VUREX_STATUS_OK);
    // The free call clears `handle`, so the old number is kept here to show that it stays dead.
    const int kept = handle;
    EXPECT_EQ(vurex_worker_free(&handle), VUREX_STATUS_OK);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(vurex_worker_free(&handle), VUREX_STATUS_OK);
    int flag = 0;
    EXPECT_EQ(vurex_worker_is_processing(kept, &flag), VUREX_STATUS_ERROR);  // never reused
    EXPECT_EQ(last_error(), "Element does not exist.");
}

// A worker with work in flight is freed while another thread keeps using a second worker.
TEST_F(WorkerC, FreeingOneWorkerLeavesAnotherUsable)
{
    int doomed = 0;
    // Sixteen input places hold the eight measurements below, while the output queue takes a
    // single result and nobody fetches any.
    ASSERT_EQ(vurex_worker_create(&doomed, limits(16, 1, 1)), VUREX_STATUS_OK);
    const int mesu = load("plain.qv3");
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(vurex_worker_ingest_mesu(doomed, mesu), VUREX_STATUS_OK) << last_error();
    }
    ASSERT_EQ(vurex_worker_start(doomed), VUREX_STATUS_OK);
    // This worker is never started, so what the thread ingests stays queued until the thread drops
    // it. It is freed at teardown, after the thread has ended.
    const int other = worker();
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> calls{0};
    std::thread user([&] {
        vurex_worker_state_t state{};
        while (!stop) {
            // Failures are only counted in the thread and judged after the join. Each round drops
            // what it queued, so the eight places never fill up and a refused ingestion is a real
            // failure.
            failures += vurex_worker_get_state(other, &state) == VUREX_STATUS_OK ? 0 : 1;
            failures += vurex_worker_ingest_mesu(other, mesu) == VUREX_STATUS_OK ? 0 : 1;
            failures += vurex_worker_drop_all_queued(other) == VUREX_STATUS_OK ? 0 : 1;
            ++calls;
        }
    });
    // Waits for one complete round, so that the thread is surely at work when the other worker is
    // freed.
    while (calls == 0) {
        std::this_thread::yield();
    }
    // EXPECT rather than ASSERT: returning here would destroy a thread that is not joined, which
    // ends the whole process.
    EXPECT_EQ(vurex_worker_free(&doomed), VUREX_STATUS_OK);
    const int after = calls;
    // Two more rounds are needed because one may have begun before the free call returned. With
    // `after` at 5, round 6 may be such a one, but round 7 ran wholly after it.
    while (calls < after + 2) {
        std::this_thread::yield();
    }
    stop = true;
    // The thread uses the locals by reference, so it has to end before they do.
    user.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vurex_test
