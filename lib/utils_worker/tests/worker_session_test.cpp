// Session files ingested into a worker: the selected stored frames come back in order, one entry per file, with
// its progress readable while it is read.
#include <halvex/processing/worker.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/test/session_file_support.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/test/watchdog.hpp>

#include "worker_test_support.hpp"

namespace halvex::processing {
namespace {

using data::SessionFile;
using testing::generous;

/// A session file of `count` stored frames named f1, f2, ..., opened for reading.
std::shared_ptr<SessionFile> session_of(const test::temp_directory& dir, std::uint32_t count)
{
    const auto path = dir.path() / "run.qv3s";
    {
        SessionFile file(path, SessionFile::IOmode::create);
        file.write(data::SessionFileHeader{data::OperatingMode::Internal, 10.0});
        for (std::uint32_t seq = 1; seq <= count; ++seq) {
            file.write(data::testing::make_measurement(data::testing::frame_name(seq), seq,
                                                       data::testing::test_calibration()));
        }
    }
    return std::make_shared<SessionFile>(path, SessionFile::IOmode::read);
}

std::shared_ptr<const WorkerSettings> session_settings(std::uint64_t input, std::uint64_t output)
{
    return std::make_shared<WorkerSettings>(WorkerSettings{input, 1, 1, output, false, false, false});
}

struct SessionCase {
    const char* name;
    std::uint32_t stored;
    const char* selection;
    std::vector<std::string> names;  // of the results, in order
};

class WorkerSessionRows : public ::testing::TestWithParam<SessionCase> {};

// The selected frames come back in order; a file without frames, or a selection of none, queues nothing.
TEST_P(WorkerSessionRows, SelectedFramesComeBackInOrder)
{
    test::watchdog guard;
    test::temp_directory dir;
    const auto& row = GetParam();
    Worker worker(session_settings(4, 4));
    ASSERT_TRUE(worker.ingestSessionFile(session_of(dir, row.stored), row.selection));
    EXPECT_EQ(worker.getState()->queued_session_files, row.names.empty() ? 0U : 1U);
    EXPECT_EQ(worker.getState()->queued_frames, row.names.size());
    worker.startProcessing();
    for (const auto& name : row.names) {
        auto result = worker.getNextResult(std::chrono::system_clock::now() + generous);
        EXPECT_EQ(result->measurement->getName(), name);
    }
    EXPECT_THROW(worker.getNextResult(std::chrono::system_clock::now()), common::exception_invalid_argument);
    EXPECT_EQ(worker.getState()->queued_session_files, 0U);
}

INSTANTIATE_TEST_SUITE_P(Selections, WorkerSessionRows,
                         ::testing::Values(SessionCase{"all", 3, "all", {"f1", "f2", "f3"}},
                                           SessionCase{"range", 3, "1-2", {"f2", "f3"}},
                                           SessionCase{"no_frames", 0, "all", {}},
                                           SessionCase{"empty_selection", 3, "", {}}),
                         [](const auto& row) { return std::string(row.param.name); });

// An index beyond the stored frames, or a selection text of no known shape, is refused; the list stays as it was.
TEST(WorkerSession, BadSelectionsAreRefusedAndLeaveTheListAlone)
{
    test::temp_directory dir;
    Worker worker(session_settings(4, 4));
    auto file = session_of(dir, 3);
    EXPECT_THROW(worker.ingestSessionFile(file, "1,3"), common::exception_invalid_argument);
    EXPECT_THROW(worker.ingestSessionFile(file, "x-y-z"), std::exception);
    EXPECT_THROW(worker.ingestSessionFile(nullptr, "all"), common::exception_invalid_argument);
    EXPECT_EQ(worker.getState()->queued_frames, 0U);
    EXPECT_EQ(worker.getSessionProgress(), -1.0);
}

// With three results waiting and the fourth frame held back by the full output, 4 of 10 frames are dispatched;
// the entry counts its whole selection until its last frame is taken.
TEST(WorkerSession, ProgressCountsDispatchedFrames)
{
    test::watchdog guard;
    test::temp_directory dir;
    Worker worker(session_settings(2, 3));
    ASSERT_TRUE(worker.ingestSessionFile(session_of(dir, 10), "all"));
    ASSERT_TRUE(worker.ingestMeasurement(data::testing::make_measurement("after", 99)));
    EXPECT_EQ(worker.getSessionProgress(), 0.0);
    worker.startProcessing();
    while (worker.getOutQueueUsed() < 3 || worker.getSessionProgress() < 0.4) {
        std::this_thread::yield();
    }
    EXPECT_DOUBLE_EQ(worker.getSessionProgress(), 0.4);
    const auto state = worker.getState();
    EXPECT_EQ(state->queued_session_files, 1U);
    EXPECT_EQ(state->queued_measurements, 1U);
    EXPECT_EQ(state->queued_frames, 11U);
    for (std::uint32_t seq = 1; seq <= 10; ++seq) {
        auto result = worker.getNextResult(std::chrono::system_clock::now() + generous);
        EXPECT_EQ(result->measurement->getName(), data::testing::frame_name(seq));
    }
    EXPECT_EQ(worker.getNextResult(std::chrono::system_clock::now() + generous)->measurement->getName(), "after");
    EXPECT_EQ(worker.getSessionProgress(), -1.0);
}

}  // namespace
}  // namespace halvex::processing
