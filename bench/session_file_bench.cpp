// Session-file writer throughput: measurements of a 2048 x 1536 16-bit raw frame and a 410 x 410 x 106 float cube
// (about 77 MB each) stored through SessionFile, against writing the same encoded bytes with plain sequential
// writes. Both end with the data synced to disk.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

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

void session_write_baseline(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> encoded = measurement_file::encode(*large_measurement(), false, "", "bench");
    const auto path = bench_dir() / "baseline.bin";
    for (auto _ : state) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::fwrite(encoded.data(), 1, encoded.size(), out);
        }
        std::fflush(out);
        ::fdatasync(::fileno(out));
        std::fclose(out);
        std::filesystem::remove(path);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames * encoded.size()));
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(session_write_halvex)->Name("session_write/halvex")->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(session_write_baseline)
    ->Name("session_write/baseline")
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
