// The worker's own cost: batches of 256 measurements through a worker whose tasks do nothing (both pools of 1, 4
// or 16 threads), ingested and taken back in order, against a bounded queue feeding a thread pool that hands the
// results back in any order. And the latency of one measurement from ingestion to its result (p50 and p99 as
// counters) against one job round trip through the pool. And camera to views (below).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/common/bounded_queue.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/processing/view_exporter.hpp>
#include <halvex/processing/worker.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/test/build_paths.hpp>

#include "delvane_synth.hpp"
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

// ---- Camera to views ----------------------------------------------------------------------------------------------
// The synthetic Delvane sample's simulated camera (sensor res x res) at 99 frames per second in mode Internal,
// through processing (raw cube) and a view exporter (the NDVI sample: TIFF and CSV files) into a temporary folder:
// a worker with pools of 1 or 4 and a consumer, against one thread doing the same steps in a loop, each for the run
// length given as third argument (10 s: the zero-drop run). The time reported is the run's time per frame returned,
// so the ratio compares rates. Counters: frames/s returned, capture-to-result p50/p99 in
// ms, and the drops of each stage: frames lost before the consumer (gaps in frame ids: camera and acquisition queue),
// results the worker dropped (gaps in result ids), and the peak fill of the acquisition queue and the worker output.
namespace {

std::string text_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The camera, processing and exporter of one resolution, running until destroyed.
struct CameraRig {
    explicit CameraRig(int res)
    {
        halvex::sdk::register_all_modules();
        halvex::tools::synth::DelvaneParameters parameters;
        parameters.sensor = {res, res};
        write_delvane_calibration(parameters, folder / "calibration");
        const auto init = folder / "calibration" / "init.xml";
        calibration = std::make_shared<halvex::factory::Calibration>(
            text_of(init), "", "delvane-bench", init.parent_path(), true, std::nullopt, std::nullopt);
        context = std::make_shared<halvex::acquisition::AcquisitionContext>(calibration);
        while (!context->get_isInitialized()) {
            std::this_thread::yield();
        }
        context->set_operation_mode(halvex::data::OperatingMode::Internal).wait();
        context->set_fps(99).wait();
        processing = std::make_shared<halvex::processing::ProcessingContext>(calibration);
        processing->set_arguments(halvex::processing::ProcessingArguments(halvex::data::CaptureMode::Cube_Raw, false));
        exporter = std::make_shared<halvex::processing::ViewExporter>(
            std::make_shared<const halvex::processing::GeneralExportSettings>(
                folder / "views", "all", 1, 0.0, halvex::processing::GeneralExportSettings::InterpolationType::Nearest,
                halvex::processing::GeneralExportSettings::Algorithm::Noop, false, false, false, true, 0.0),
            std::make_shared<const halvex::processing::ViewExportSettings>(
                text_of(halvex::test::userplugin_samples() / "ndvi.xml")));
        context->continuous(true).wait();
    }
    ~CameraRig()
    {
        context->continuous(false).wait();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("worker_bench_" +
                                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::shared_ptr<halvex::factory::Calibration> calibration;
    std::shared_ptr<halvex::acquisition::AcquisitionContext> context;
    std::shared_ptr<halvex::processing::ProcessingContext> processing;
    std::shared_ptr<halvex::processing::ViewExporter> exporter;
};

/// Frame-id gaps, capture-to-result times, queue peaks and the rate of one run.
struct RunRecord {
    std::vector<double> latency_ms;
    std::uint64_t frame_gaps = 0;
    std::uint64_t result_gaps = 0;
    std::uint64_t acquisition_peak = 0;
    std::uint64_t output_peak = 0;
    std::optional<std::uint64_t> last_frame;
    std::optional<std::uint64_t> last_id;
    void add(const Measurement& measurement, const halvex::acquisition::AcquisitionContext& context)
    {
        latency_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - measurement.getCaptureTime())
                .count());
        const std::uint64_t frame = measurement.getFrameID();
        frame_gaps += last_frame && frame > *last_frame + 1 ? frame - *last_frame - 1 : 0;
        last_frame = frame;
        acquisition_peak = std::max(acquisition_peak, context.get_measurement_queue_used());
    }
    void add_result(const Worker::workerItem& item, const halvex::acquisition::AcquisitionContext& context,
                    std::uint64_t output_used)
    {
        result_gaps += last_id && item.id > *last_id + 1 ? item.id - *last_id - 1 : 0;
        last_id = item.id;
        output_peak = std::max(output_peak, output_used);
        add(*item.measurement, context);
    }
    void report(benchmark::State& state, double seconds)
    {
        std::sort(latency_ms.begin(), latency_ms.end());
        state.counters["frames_per_s"] = static_cast<double>(latency_ms.size()) / seconds;
        state.counters["frames"] = static_cast<double>(latency_ms.size());
        state.counters["p50_ms"] = latency_ms[latency_ms.size() / 2];
        state.counters["p99_ms"] = latency_ms[std::min(latency_ms.size() - 1, latency_ms.size() * 99 / 100)];
        state.counters["frame_gaps"] = static_cast<double>(frame_gaps);
        state.counters["result_gaps"] = static_cast<double>(result_gaps);
        state.counters["acq_queue_peak"] = static_cast<double>(acquisition_peak);
        state.counters["out_queue_peak"] = static_cast<double>(output_peak);
    }
};

/// The run length of a camera-to-views benchmark (third argument, seconds).
clock_type::duration run_length(const benchmark::State& state)
{
    return std::chrono::seconds(state.range(2));
}

void camera_to_views_halvex(benchmark::State& state)
{
    CameraRig rig(static_cast<int>(state.range(0)));
    const auto threads = static_cast<std::uint64_t>(state.range(1));
    Worker worker(std::make_shared<const WorkerSettings>(WorkerSettings{4, threads, threads, 8, false, false, false}));
    worker.setProcessingContext(rig.processing);
    worker.setExporter(rig.exporter);
    worker.setAcquisitionContext(rig.context);
    worker.startProcessing();
    RunRecord record;
    double total = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        while (clock_type::now() - start < run_length(state)) {
            auto item = worker.getNextResult(std::chrono::system_clock::now() + patience);
            record.add_result(*item, *rig.context, worker.getOutQueueUsed());
        }
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        state.SetIterationTime(seconds / static_cast<double>(std::max<std::size_t>(record.latency_ms.size(), 1)));
        total += seconds;
    }
    record.report(state, total);
    worker.setAcquisitionContext(nullptr);
}

void camera_to_views_baseline(benchmark::State& state)
{
    CameraRig rig(static_cast<int>(state.range(0)));
    RunRecord record;
    double total = 0;
    for (auto _ : state) {
        const auto start = clock_type::now();
        while (clock_type::now() - start < run_length(state)) {
            if (auto next = rig.context->get_next_measurement(std::chrono::milliseconds(100))) {
                if (rig.processing->apply(*next)) {
                    rig.exporter->apply(*next);
                }
                record.add(**next, *rig.context);
            }
        }
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        state.SetIterationTime(seconds / static_cast<double>(std::max<std::size_t>(record.latency_ms.size(), 1)));
        total += seconds;
    }
    record.report(state, total);
}

/// res_x 512 and 1000, pools of 1 and 4 (the baseline has one thread whatever the second argument), 10 s each.
void camera_args(benchmark::internal::Benchmark* bench)
{
    for (int res : {512, 1000}) {
        for (int threads : {1, 4}) {
            bench->Args({res, threads, 10});
        }
    }
}
}  // namespace

BENCHMARK(camera_to_views_halvex)->Name("camera_to_views/halvex")->Apply(camera_args)->UseManualTime()->Iterations(1);
BENCHMARK(camera_to_views_baseline)
    ->Name("camera_to_views/baseline")
    ->Apply(camera_args)
    ->UseManualTime()
    ->Iterations(1);
