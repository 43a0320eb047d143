// The worker's own cost: batches of 256 measurements through a worker whose tasks do nothing (both pools of 1, 4
// or 16 threads), ingested and taken back in order, against a bounded queue feeding a thread pool that hands the
// results back in any order. And the latency of one measurement from ingestion to its result (p50 and p99 as
// counters) against one job round trip through the pool.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <halvex/common/bounded_queue.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/processing/worker.hpp>

#include "worker_pimpl.hpp"

namespace {
using halvex::data::Measurement;
using halvex::processing::Worker;
using halvex::processing::WorkerSettings;
using clock_type = std::chrono::steady_clock;

constexpr int batch = 256;
const auto patience = std::chrono::minutes(1);

std::shared_ptr<Measurement> measurement(std::uint64_t frame)
{
    return std::make_shared<Measurement>("", "m", 1.0, nullptr, nullptr, Measurement::time_point{},
                                         Measurement::time_point{}, "", nullptr, std::nullopt, std::nullopt,
                                         std::nullopt, "", "", "", 0, 0, 1, frame, Measurement::capabilities_t{}, false,
                                         halvex::data::OperatingMode::Internal, std::nullopt);
}

/// A started worker whose two lists each hold one task that does nothing.
std::unique_ptr<Worker> idle_worker(std::uint64_t threads)
{
    auto worker = std::make_unique<Worker>(
        std::make_shared<const WorkerSettings>(WorkerSettings{batch, threads, threads, batch, false, false, false}));
    halvex::processing::WorkerSeam::of(*worker).setTaskLists({[](auto, auto) {}}, {[](auto, auto) {}});
    worker->startProcessing();
    return worker;
}

/// What a caller would build without the worker: a bounded input queue, a dispatcher thread handing each item to a
/// pool, and a bounded output queue the pool's jobs fill in whatever order they finish.
class QueueAndPool {
public:
    explicit QueueAndPool(std::uint64_t threads)
        : pool_(std::make_shared<halvex::common::HalvexThreadPool>(
              threads, 0, halvex::common::SchedulerName("SCHED_OTHER"), std::vector<unsigned>{},
              halvex::common::PoolName("BenchPool"))),
          dispatcher_([this](std::stop_token stop) {
              while (auto item = input_.pop_unless(stop)) {
                  std::vector<std::function<void()>> job{[this, item = *item] { output_.push(item); }};
                  pool_->batch_execute(job);
              }
          })
    {
    }
    ~QueueAndPool()
    {
        dispatcher_.request_stop();
        input_.close();
        dispatcher_.join();
        pool_->join();
    }
    void push(std::shared_ptr<Measurement> item) { input_.push(std::move(item)); }
    std::shared_ptr<Measurement> take() { return *output_.pop(); }

private:
    halvex::common::BoundedQueue<std::shared_ptr<Measurement>> input_{batch, halvex::common::full_policy::block};
    halvex::common::BoundedQueue<std::shared_ptr<Measurement>> output_{batch, halvex::common::full_policy::block};
    std::shared_ptr<halvex::common::HalvexThreadPool> pool_;
    std::jthread dispatcher_;
};

void overhead_halvex(benchmark::State& state)
{
    auto worker = idle_worker(static_cast<std::uint64_t>(state.range(0)));
    std::vector<std::shared_ptr<Measurement>> items;
    for (int i = 0; i < batch; ++i) {
        items.push_back(measurement(i));
    }
    for (auto _ : state) {
        for (const auto& item : items) {
            worker->ingestMeasurement(item);
        }
        for (int i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(worker->getNextResult(std::chrono::system_clock::now() + patience));
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void overhead_baseline(benchmark::State& state)
{
    QueueAndPool pipeline(static_cast<std::uint64_t>(state.range(0)));
    std::vector<std::shared_ptr<Measurement>> items;
    for (int i = 0; i < batch; ++i) {
        items.push_back(measurement(i));
    }
    for (auto _ : state) {
        for (const auto& item : items) {
            pipeline.push(item);
        }
        for (int i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(pipeline.take());
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

/// Times one item at a time; reports the p50 and p99 of the round trips in microseconds.
template <class RoundTrip>
void latency(benchmark::State& state, RoundTrip&& round_trip)
{
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = clock_type::now();
        round_trip();
        const auto seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}

void latency_halvex(benchmark::State& state)
{
    auto worker = idle_worker(1);
    auto item = measurement(0);
    latency(state, [&] {
        worker->ingestMeasurement(item);
        benchmark::DoNotOptimize(worker->getNextResult(std::chrono::system_clock::now() + patience));
    });
}

void latency_baseline(benchmark::State& state)
{
    QueueAndPool pipeline(1);
    auto item = measurement(0);
    latency(state, [&] {
        pipeline.push(item);
        benchmark::DoNotOptimize(pipeline.take());
    });
}

}  // namespace

BENCHMARK(overhead_halvex)->Name("worker_overhead/halvex")->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(overhead_baseline)->Name("worker_overhead/baseline")->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(latency_halvex)->Name("worker_latency/halvex")->UseManualTime()->Iterations(2000);
BENCHMARK(latency_baseline)->Name("worker_latency/baseline")->UseManualTime()->Iterations(2000);
