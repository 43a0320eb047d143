// The worker's policies under load: skipping a full pool, dropping results at a full output, back-pressure at the
// input limit, a setter while the output is full, and a component that throws what the library does not.
#include <halvex/processing/worker.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/processing/general_export_settings.hpp>
#include <halvex/processing/single_exporter.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/test/thread_gate.hpp>
#include <halvex/test/watchdog.hpp>

#include "../src/worker_pimpl.hpp"
#include "worker_test_support.hpp"

namespace halvex::processing {
namespace {

using testing::CountingExporter;
using testing::generous;
using testing::measurement;

using data::Measurement;

std::shared_ptr<const WorkerSettings> load_settings(std::uint64_t input, std::uint64_t pools, std::uint64_t output,
                                                    bool skip, bool drop)
{
    return std::make_shared<WorkerSettings>(WorkerSettings{input, pools, pools, output, skip, skip, drop});
}

std::shared_ptr<Worker::workerItem> next(Worker& worker)
{
    return worker.getNextResult(std::chrono::system_clock::now() + generous);
}

/// Waits (yielding) until `done` holds; the watchdog ends a test that waits for ever.
template <class Condition>
void wait_until(Condition&& done)
{
    while (!done()) {
        std::this_thread::yield();
    }
}

std::size_t warnings_starting(const test::scoped_recording_sink& sink, const std::string& start)
{
    std::size_t count = 0;
    for (const auto& text : test::texts_at(sink, common::level::warning)) {
        count += text.rfind(start, 0) == 0 ? 1 : 0;
    }
    return count;
}

/// Records the measurements it ran on.
struct Marks {
    std::mutex mutex;  // guards names
    std::set<std::string> names;
    void add(const std::string& name)
    {
        std::scoped_lock lock(mutex);
        names.insert(name);
    }
    bool has(const std::string& name)
    {
        std::scoped_lock lock(mutex);
        return names.count(name) == 1;
    }
};

class WorkerLoadPolicies : public ::testing::Test {
protected:
    WorkerLoadPolicies() { set_global_loglevel(common::level::debug); }
    test::watchdog guard{std::chrono::seconds(120)};
};

// With the one mandatory slot held, new measurements skip the list with a warning and come back unprocessed,
// behind the held one, in order.
TEST_F(WorkerLoadPolicies, SkippingPassesMeasurementsOnUnprocessed)
{
    test::scoped_recording_sink sink;
    Worker worker(load_settings(8, 1, 8, true, false));
    auto gate = std::make_shared<test::Gate>();
    auto marks = std::make_shared<Marks>();
    WorkerSeam::of(worker).setTaskLists({[gate, marks](auto item, auto) {
                                            gate->wait();
                                            marks->add(item->measurement->getName());
                                        }},
                                        {});
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(worker.ingestMeasurement(measurement(i)));
    }
    worker.startProcessing();
    wait_until([&] { return warnings_starting(sink, "Worker dropped frame") == 3; });
    gate->open();
    for (int i = 0; i < 4; ++i) {
        auto result = next(worker);
        EXPECT_EQ(result->id, static_cast<std::uint64_t>(i));
        EXPECT_EQ(result->result, Worker::ok);
        EXPECT_EQ(marks->has("m" + std::to_string(i)), i == 0) << i;
    }
}

// With dropping on, results finding the output full are dropped at once; the consumer passes their ids.
TEST_F(WorkerLoadPolicies, DroppingLeavesGapsWithoutWaiting)
{
    test::scoped_recording_sink sink;
    Worker worker(load_settings(8, 1, 2, false, true));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(worker.ingestMeasurement(measurement(i)));
    }
    worker.startProcessing();
    wait_until([&] { return warnings_starting(sink, "Worker dropped measurement") == 3; });
    EXPECT_EQ(next(worker)->id, 0U);
    EXPECT_EQ(next(worker)->id, 1U);
    EXPECT_THROW(worker.getNextResult(std::chrono::system_clock::now()), common::exception_invalid_argument);
    ASSERT_TRUE(worker.ingestMeasurement(measurement(5)));
    EXPECT_EQ(next(worker)->id, 5U);
}

// A producer that meets a full input list retries; every measurement comes back once, in order, the same object.
TEST_F(WorkerLoadPolicies, BackPressureAtTheInputLimitLosesNothing)
{
    constexpr int count = 300;
    Worker worker(load_settings(3, 1, 2, false, false));
    WorkerSeam::of(worker).setTaskLists({[](auto, auto) {}}, {[](auto, auto) {}});
    worker.startProcessing();
    std::vector<std::shared_ptr<Measurement>> sent;
    for (int i = 0; i < count; ++i) {
        sent.push_back(measurement(i));
    }
    std::atomic<int> refusals{0};
    std::thread producer([&] {
        for (const auto& m : sent) {
            while (!worker.ingestMeasurement(m)) {
                ++refusals;
                std::this_thread::yield();
            }
        }
    });
    for (int i = 0; i < count; ++i) {
        auto result = next(worker);
        ASSERT_EQ(result->id, static_cast<std::uint64_t>(i));
        EXPECT_EQ(result->measurement, sent[i]);
    }
    producer.join();
    EXPECT_EQ(worker.getState()->queued_measurements, 0U);
}

// A setter while the output is full and nobody consumes returns, leaves nothing from before and restores processing.
TEST_F(WorkerLoadPolicies, SetExporterWithAFullOutputEnds)
{
    test::temp_directory dir;
    Worker worker(load_settings(16, 2, 2, false, false));
    worker.setExporter(std::make_shared<CountingExporter>(dir.path()));
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(worker.ingestMeasurement(measurement(i)));
    }
    worker.startProcessing();
    wait_until([&] { return worker.getOutQueueUsed() == 2; });
    auto replacement = std::make_shared<CountingExporter>(dir.path());
    worker.setExporter(replacement);
    EXPECT_TRUE(worker.isProcessing());
    EXPECT_FALSE(worker.hasNextResult());
    EXPECT_EQ(worker.getState()->queued_measurements, 0U);
    auto last = measurement(99);
    ASSERT_TRUE(worker.ingestMeasurement(last));
    auto result = next(worker);
    EXPECT_EQ(result->measurement, last);
    EXPECT_GE(result->id, 2U);  // ids are never reused
    EXPECT_EQ(replacement->calls, 1);
}

// A component throwing an exception of its own fails the item's task; the worker goes on with the next items.
TEST_F(WorkerLoadPolicies, ForeignExceptionFailsTheTaskOnly)
{
    test::temp_directory dir;
    Worker worker(load_settings(4, 1, 4, false, false));
    worker.setExporter(std::make_shared<CountingExporter>(dir.path(), CountingExporter::answer::foreign_exception));
    ASSERT_TRUE(worker.ingestMeasurement(measurement(0)));
    ASSERT_TRUE(worker.ingestMeasurement(measurement(1)));
    worker.startProcessing();
    EXPECT_EQ(next(worker)->result, Worker::storeFailed);
    EXPECT_EQ(next(worker)->result, Worker::storeFailed);
    wait_until([&] { return worker.getState()->threads_busy == 0; });  // the slots were given back
}

}  // namespace
}  // namespace halvex::processing
