// Session-file writer throughput: measurements of a 2048 x 1536 16-bit raw frame and a 410 x 410 x 106 float cube
// (about 77 MB each) stored through SessionFile, against writing the same encoded bytes with plain sequential
// writes. Both end with the data synced to disk. The baseline does not encode (SessionFile's time includes it) and
// runs under the scheduling of the session file's threads (the exporter role: SCHED_RR when the process may).
// Live video: 300 frames of 1000 x 1000 16-bit pixels written by 1, 2 or 4 producer threads, against one plain
// fwrite of the same encoded bytes.
// Producer latency: how long a camera thread's `write` call takes (p50, p99) while the file's writer is busy with
// large measurements queued by another thread, against the same camera writing into a file with nothing else to
// store. The iteration time is the p99 of that iteration's calls.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_file.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/product_data.hpp>

namespace {

using namespace halvex::data;

std::filesystem::path bench_dir()
{
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("vurex_session_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

std::shared_ptr<Measurement> large_measurement()
{
    static const std::shared_ptr<Measurement> m = [] {
        auto measurement = std::make_shared<Measurement>(
            "", "bench", 10.0, AssemblyData::currentAssemblyData(), std::make_shared<ProductData>("Sim", "0001"),
            Measurement::time_point(std::chrono::seconds(1700000000)), Measurement::time_point{}, "factory.xml",
            nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "bench", 0, 1, 1, 0,
            Measurement::capabilities_t{}, false, OperatingMode::Internal, 30.0);
        MemoryFactory::FactoryArgs args;
        args.type = Host;
        cv::Mat raw(1536, 2048, CV_16UC1);
        cv::randu(raw, 0, 4096);
        measurement->addDataElement("raw", {GenericData<std::uint16_t>::create(raw, args)});
        cv::Mat cube_values(410, 410, CV_32FC(106));
        cv::Mat plane = cube_values.reshape(1);
        cv::randu(plane, 0.0F, 1.0F);
        auto wavelengths = std::make_shared<std::vector<std::uint32_t>>(106);
        for (std::uint32_t i = 0; i < wavelengths->size(); ++i) {
            (*wavelengths)[i] = 450 + 5 * i;
        }
        auto cube = std::make_shared<Cube>(GenericData<float>::create(cube_values, args), wavelengths,
                                           CaptureMode::Cube_Raw);
        measurement->addDataElement("cube", {std::make_shared<ProcDataGen>(cube)});
        return measurement;
    }();
    return m;
}

void session_write_halvex(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::shared_ptr<const Measurement>> queue;
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto copy = large_measurement()->makeFlatCopy(true);  // shares the buffers
        copy->set_sequenceNo(i + 1);
        queue.push_back(std::move(copy));
    }
    const auto path = bench_dir() / "halvex.qv3s";
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        {
            SessionFile file(path, SessionFile::IOmode::create);
            for (const auto& m : queue) {
                file.write(m);
            }
        }  // closing drains the queue and syncs
        bytes = std::filesystem::file_size(path);
        std::filesystem::remove(path);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

// Writes `frames` copies of `encoded` sequentially and syncs, on a thread set up as the session file's are.
void plain_writes(const std::filesystem::path& path, const std::vector<std::uint8_t>& encoded, std::uint32_t frames)
{
    namespace keys = halvex::common::literals_settings_file;
    const auto role = halvex::common::read_thread_role(
        {keys::export_thread_core_affinity, keys::export_thread_sched, keys::export_thread_prio});
    std::thread writer([&] {
        halvex::common::apply_thread_role(role, "BenchWriter");
        std::FILE* out = std::fopen(path.c_str(), "wb");
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::fwrite(encoded.data(), 1, encoded.size(), out);
        }
        std::fflush(out);
        ::fdatasync(::fileno(out));
        std::fclose(out);
    });
    writer.join();
    std::filesystem::remove(path);
}

void session_write_baseline(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> encoded = measurement_file::encode(*large_measurement(), false, "", "bench");
    const auto path = bench_dir() / "baseline.bin";
    for (auto _ : state) {
        plain_writes(path, encoded, frames);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames * encoded.size()));
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

constexpr std::uint32_t video_frames = 300;

std::shared_ptr<Measurement> video_frame(std::uint32_t sequence_no)
{
    auto m = std::make_shared<Measurement>(
        "", "video", 10.0, AssemblyData::currentAssemblyData(), std::make_shared<ProductData>("Sim", "0001"),
        Measurement::time_point(std::chrono::seconds(1700000000)), Measurement::time_point{}, "factory.xml", nullptr,
        std::nullopt, std::nullopt, std::nullopt, "", "", "bench", sequence_no, 1, 1, sequence_no,
        Measurement::capabilities_t{}, false, OperatingMode::Internal, 150.0);
    MemoryFactory::FactoryArgs args;
    args.type = Host;
    cv::Mat raw(1000, 1000, CV_16UC1);
    cv::randu(raw, 0, 4096);
    m->addDataElement("raw", {GenericData<std::uint16_t>::create(raw, args)});
    return m;
}

void session_video_halvex(benchmark::State& state)
{
    const auto producers = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::shared_ptr<const Measurement>> frames;
    for (std::uint32_t i = 1; i <= video_frames; ++i) {
        frames.push_back(video_frame(i));
    }
    const auto path = bench_dir() / "video.qv3s";
    for (auto _ : state) {
        {
            SessionFile file(path, SessionFile::IOmode::create);
            std::atomic<std::uint32_t> next{0};
            std::vector<std::thread> threads;
            for (std::uint32_t p = 0; p < producers; ++p) {
                threads.emplace_back([&] {
                    for (std::uint32_t i = next++; i < video_frames; i = next++) {
                        file.write(frames[i]);
                    }
                });
            }
            for (auto& t : threads) {
                t.join();
            }
        }  // closing stores everything and syncs
        state.PauseTiming();
        SessionFile check(path, SessionFile::IOmode::read);
        if (check.frames(SessionFile::ReadType::all_frames) != video_frames ||
            check.frames(SessionFile::ReadType::stored_frames) != video_frames) {
            state.SkipWithError("frames were dropped");
        }
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] = benchmark::Counter(video_frames, benchmark::Counter::kIsIterationInvariantRate);
}

void session_video_baseline(benchmark::State& state)
{
    const std::vector<std::uint8_t> encoded = measurement_file::encode(*video_frame(1), false, "", "video");
    const auto path = bench_dir() / "video.bin";
    for (auto _ : state) {
        plain_writes(path, encoded, video_frames);
    }
    state.counters["frames_per_s"] = benchmark::Counter(video_frames, benchmark::Counter::kIsIterationInvariantRate);
}

// 120 video frames written every 2 ms (a 500 fps camera), each `write` call timed. With `large_frames`, another
// thread first queues that many large measurements, so the writer is busy with them while the camera writes.
// The queue is made deep enough that its limits never slow the camera down: only waiting on the file counts.
void producer_latency(benchmark::State& state, std::uint32_t large_frames)
{
    constexpr std::uint32_t camera_frames = 120;
    constexpr auto period = std::chrono::milliseconds(2);
    std::vector<std::shared_ptr<const Measurement>> frames;
    for (std::uint32_t i = 1; i <= camera_frames; ++i) {
        frames.push_back(video_frame(large_frames + i));
    }
    std::vector<std::shared_ptr<const Measurement>> large;
    for (std::uint32_t i = 1; i <= large_frames; ++i) {
        auto copy = large_measurement()->makeFlatCopy(true);  // shares the buffers
        copy->set_sequenceNo(i);
        large.push_back(std::move(copy));
    }
    const auto path = bench_dir() / "latency.qv3s";
    std::vector<double> all_us;
    for (auto _ : state) {
        std::vector<double> calls_us;
        {
            SessionFile file(path, SessionFile::IOmode::create);
            file.set_queue_performance(true, 4096, 4096, std::chrono::milliseconds(0));
            for (const auto& m : large) {
                file.write(m);
            }
            auto next = std::chrono::steady_clock::now();
            for (const auto& m : frames) {
                std::this_thread::sleep_until(next);  // the camera's frame period, not a synchronisation
                next += period;
                const auto start = std::chrono::steady_clock::now();
                file.write(m);
                calls_us.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
        }
        std::filesystem::remove(path);
        all_us.insert(all_us.end(), calls_us.begin(), calls_us.end());
        std::sort(calls_us.begin(), calls_us.end());
        state.SetIterationTime(calls_us[calls_us.size() * 99 / 100] * 1e-6);
    }
    std::sort(all_us.begin(), all_us.end());
    state.counters["p50_us"] = all_us[all_us.size() / 2];
    state.counters["p99_us"] = all_us[all_us.size() * 99 / 100];
    state.counters["max_us"] = all_us.back();
}

void session_producer_latency_halvex(benchmark::State& state)
{
    producer_latency(state, 6);
}

void session_producer_latency_baseline(benchmark::State& state)
{
    producer_latency(state, 0);
}

}  // namespace

BENCHMARK(session_producer_latency_halvex)
    ->Name("session_producer_latency/halvex")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(session_producer_latency_baseline)
    ->Name("session_producer_latency/baseline")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(session_write_halvex)->Name("session_write/halvex")->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(session_write_baseline)
    ->Name("session_write/baseline")
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(session_video_halvex)
    ->Name("session_video/halvex")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(session_video_baseline)
    ->Name("session_video/baseline")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
