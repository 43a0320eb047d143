// The worker's pipeline under load: results come back in dispatch order through bounded pools and output, and
// drop-all and destruction always end.
#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/processing/worker.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/worker_pimpl.hpp"
#include "worker_test_support.hpp"

namespace halvex::processing {
namespace {

using testing::generous;
using testing::measurement;

using data::Measurement;

std::shared_ptr<const WorkerSettings> settings(std::uint64_t input, std::uint64_t mandatory,
                                               std::uint64_t supplementary, std::uint64_t output, bool skip = false,
                                               bool drop = false)
{
    return std::make_shared<WorkerSettings>(WorkerSettings{input, mandatory, supplementary, output, skip, skip, drop});
}

// A task that takes a seeded random time, so that items finish out of order.
Worker::pimpl::task random_delay(unsigned seed)
{
    auto engine = std::make_shared<std::mt19937>(seed);
    auto mutex = std::make_shared<std::mutex>();
    return [engine, mutex](auto, auto) {
        int micros = 0;
        {
            std::scoped_lock lock(*mutex);
            micros = std::uniform_int_distribution<int>(0, 300)(*engine);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(micros));  // work, not synchronisation
    };
}

TEST(WorkerPipeline, SettingsOutOfRangeAreRefused)
{
    for (const auto& bad : {settings(1, 0, 1, 1), settings(1, 1, 1025, 1), settings(1, 1, 1, 0)}) {
        EXPECT_THROW(Worker{bad}, common::exception_invalid_argument);
    }
    EXPECT_THROW(Worker{nullptr}, common::exception_invalid_argument);
}

struct LoadCase {
    const char* name;
    std::uint64_t mandatory;
    std::uint64_t supplementary;
    std::uint64_t output;
    int items;
};

class WorkerLoad : public ::testing::TestWithParam<LoadCase> {};

// Every item comes back once, in ingestion order, as the same object; the output never holds more than its limit.
TEST_P(WorkerLoad, ResultsComeBackInOrder)
{
    const LoadCase& row = GetParam();
    Worker worker(settings(row.items, row.mandatory, row.supplementary, row.output));
    auto& impl = WorkerSeam::of(worker);
    impl.setTaskLists({random_delay(1)}, {random_delay(2)});
    std::vector<std::shared_ptr<Measurement>> sent;
    for (int i = 0; i < row.items; ++i) {
        sent.push_back(measurement(i));
        ASSERT_TRUE(worker.ingestMeasurement(sent.back()));
    }
    worker.startProcessing();
    for (int i = 0; i < row.items; ++i) {
        auto result = worker.getNextResult(std::chrono::system_clock::now() + generous);
        ASSERT_EQ(result->id, static_cast<std::uint64_t>(i));
        EXPECT_EQ(result->measurement, sent[i]);
        EXPECT_LE(worker.getOutQueueUsed(), row.output);
    }
}

INSTANTIATE_TEST_SUITE_P(Pools, WorkerLoad,
                         ::testing::Values(LoadCase{"pools_4_and_3", 4, 3, 8, 1000},
                                           LoadCase{"output_1_pools_2", 2, 2, 1, 200}),
                         [](const auto& row) { return std::string(row.param.name); });

// A drop-all from several threads while items run always ends, and a later item comes back normally.
TEST(WorkerPipeline, DropAllStormThenANormalItem)
{
    Worker worker(settings(100, 2, 2, 1));
    auto& impl = WorkerSeam::of(worker);
    impl.setTaskLists({random_delay(3)}, {random_delay(4)});
    worker.startProcessing();
    for (int i = 0; i < 50; ++i) {
        worker.ingestMeasurement(measurement(i));
    }
    std::vector<std::thread> storm;
    for (int t = 0; t < 3; ++t) {
        storm.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                worker.dropAllQueued();
            }
        });
    }
    for (auto& thread : storm) {
        thread.join();
    }
    EXPECT_TRUE(worker.isProcessing());  // each drop-all restores the flag it found
    worker.dropAllQueued();
    auto last = measurement(99);
    ASSERT_TRUE(worker.ingestMeasurement(last));
    EXPECT_EQ(worker.getNextResult(std::chrono::system_clock::now() + generous)->measurement, last);
}

// Destruction with full pools and a full output and no consumer returns.
TEST(WorkerPipeline, DestructionWithFullPoolsAndOutputEnds)
{
    auto worker = std::make_unique<Worker>(settings(100, 2, 2, 1));
    auto& impl = WorkerSeam::of(*worker);
    impl.setTaskLists({random_delay(5)}, {});
    for (int i = 0; i < 20; ++i) {
        worker->ingestMeasurement(measurement(i));
    }
    worker->startProcessing();
    while (worker->getOutQueueUsed() == 0) {
        std::this_thread::yield();
    }
    worker.reset();
}

TEST(WorkerPipeline, InputLimitRefusesAndTimeoutThrows)
{
    Worker worker(settings(2, 1, 1, 1));
    EXPECT_TRUE(worker.ingestMeasurement(measurement(0)));
    EXPECT_TRUE(worker.ingestMeasurement(measurement(1)));
    EXPECT_FALSE(worker.ingestMeasurement(measurement(2)));
    EXPECT_EQ(worker.getState()->queued_measurements, 2U);  // not started: nothing dispatched
    EXPECT_THROW(worker.getNextResult(std::chrono::system_clock::now()), common::exception_invalid_argument);
    Worker closed(settings(0, 1, 1, 1));
    EXPECT_FALSE(closed.ingestMeasurement(measurement(0)));
}

}  // namespace
}  // namespace halvex::processing
