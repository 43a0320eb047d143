// The worker's periodic statistics line: its shape follows the task lists, and an interval of 0 counts as 1 s.
#include <halvex/processing/worker.hpp>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/watchdog.hpp>

#include "../src/worker_pimpl.hpp"
#include "worker_test_support.hpp"

namespace halvex::processing {
namespace {

using testing::measurement;

using data::Measurement;

// One row per combination of filled and empty task lists. The shape changes with them: no
// Processed figure when both lists are empty, one when a single list has a task, and two separated
// by a slash when both do.
struct StatisticsCase {
    const char* name;
    bool mandatory;
    bool supplementary;
    const char* shape;  // what follows the rate
};

class WorkerStatistics : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(WorkerStatistics, LineFollowsTheTaskLists)
{
    test::watchdog guard;
    set_global_loglevel(common::level::debug);
    // Forced before the worker is built, so the value is in place whenever the worker reads it.
    common::settings_file::instance("").force_property("worker_statistics_interval", "0");
    test::scoped_recording_sink sink;
    const auto& row = GetParam();
    Worker worker(std::make_shared<WorkerSettings>(WorkerSettings{10, 1, 1, 10, false, false, false}));
    std::vector<Worker::pimpl::task> none;
    std::vector<Worker::pimpl::task> one{[](auto, auto) {}};
    // The lists are set directly through the seam, so no exporter, viewer or processing context is
    // needed; the tasks do nothing, as only their presence shapes the line.
    WorkerSeam::of(worker).setTaskLists(row.mandatory ? one : none, row.supplementary ? one : none);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(worker.ingestMeasurement(measurement(i)));
    }
    worker.startProcessing();
    // Five items fit the input and output limits of 10, so neither ingestion nor the output holds
    // anything back; the results themselves are not looked at.
    for (int i = 0; i < 5; ++i) {
        worker.getNextResult(std::chrono::system_clock::now() + std::chrono::minutes(1));
    }
    // The 5 is the number of measurements ingested above. Rate and percentages depend on timing,
    // so only their format with two decimals is fixed.
    const std::regex line(std::string(R"(Measurements received +5 - +\d+\.\d\d Hz \| )") + row.shape);
    std::string found;
    // Polls the sink until a statistics line turns up; if none is ever logged, the watchdog ends
    // the test.
    while (found.empty()) {
        for (const auto& text : test::texts_at(sink, common::level::info)) {
            if (text.rfind("Measurements received", 0) == 0) {
                found = text;
            }
        }
        std::this_thread::yield();
    }
    // regex_match must cover the whole line, so a further figure after the expected shape fails
    // too.
    EXPECT_TRUE(std::regex_match(found, line)) << found;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, WorkerStatistics,
    ::testing::Values(
        StatisticsCase{"none", false, false, R"(Returned: +\d+\.\d\d%)"},
        StatisticsCase{"mandatory", true, false, R"(Processed: +\d+\.\d\d% \| Returned: +\d+\.\d\d%)"},
        StatisticsCase{"supplementary", false, true, R"(Processed: +\d+\.\d\d% \| Returned: +\d+\.\d\d%)"},
        StatisticsCase{"both", true, true, R"(Processed: +\d+\.\d\d% / +\d+\.\d\d% \| Returned: +\d+\.\d\d%)"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::processing
