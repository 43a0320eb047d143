// Cube exporter throughput: 100 frames of 1000 x 1000 16-bit pixels with their camera item taken into a session file
// with its info file, against SessionFile::write of the same frames alone. Both end with the file closed and
// synced; the exporter's time includes its copies, trimming, references lookup and the info file. The frames per
// second of the exporter are reported as the counter frames_per_s (the recorder needs 40).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/processing/cube_exporter.hpp>

namespace {

using namespace halvex::data;
using halvex::processing::CubeExporter;
using halvex::processing::CubeExportSettings;
using halvex::processing::GeneralExportSettings;

// Frames handed over in one iteration. It is also the value given to both rate counters, so
// changing it keeps the reported frames per second correct.
constexpr std::uint32_t frame_count = 100;

std::filesystem::path bench_dir()
{
    // The lambda runs once, on the first call, so later calls return the same path without
    // touching the disk. The process id in the name keeps two benchmark processes running at once
    // from deleting each other's output.
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("vurex_cube_export_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

const std::vector<std::shared_ptr<Measurement>>& frames()
{
    // Built on the first call and then shared by both benchmarks, so each of them writes the same
    // pixels and the cost of making them is paid once per process.
    static const std::vector<std::shared_ptr<Measurement>> list = [] {
        std::vector<std::shared_ptr<Measurement>> made;
        const auto calibration = std::make_shared<const halvex::calibfile::CalibFile>(
            halvex::calibfile::CalibFile{std::string(4096, 'c'), "init_0123456789abcdef0123456789abcdef.xml", {}});
        MemoryFactory::FactoryArgs args;
        args.type = Host;
        // Counting from 1 gives each frame its own name, sequence number and timestamp, 1 ms
        // apart: frame 1 lies 1 ms after the base second and frame 100 lies 100 ms after it.
        for (std::uint32_t seq = 1; seq <= frame_count; ++seq) {
            auto m = std::make_shared<Measurement>(
                "", "frame" + std::to_string(seq), 10.0, AssemblyData::currentAssemblyData(),
                std::make_shared<ProductData>("Sim", "0001"),
                Measurement::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(seq)),
                Measurement::time_point{}, calibration->unique_id, calibration, std::nullopt, std::nullopt,
                std::nullopt, "", "", "bench", seq, 1, 1, seq, Measurement::capabilities_t{}, false,
                OperatingMode::Internal, 50.0);
            cv::Mat raw(1000, 1000, CV_16UC1);
            // The upper bound is exclusive, so pixels run from 0 to 4095 and fit the bit depth of
            // 12 set on the camera item below.
            cv::randu(raw, 0, 4096);
            m->addDataElement("raw", {GenericData<std::uint16_t>::create(raw, args)});
            auto camera = std::make_shared<CamDataInfo>();
            camera->integration_time_ms = 10.0;
            camera->gain = 1.0;
            camera->bit_depth = 12;
            camera->width = 1000;
            camera->height = 1000;
            m->addDataElement("raw_info", {camera});
            made.push_back(std::move(m));
        }
        return made;
    }();
    return list;
}

void remove_outputs()
{
    for (const auto& entry : std::filesystem::directory_iterator(bench_dir())) {
        std::filesystem::remove(entry.path());
    }
}

void cube_export_halvex(benchmark::State& state)
{
    const auto general = std::make_shared<const GeneralExportSettings>(
        bench_dir(), "all", 1, 0.0, GeneralExportSettings::InterpolationType::Nearest,
        GeneralExportSettings::Algorithm::Noop, false, false, false, false, 0.0);
    const auto format = std::make_shared<const CubeExportSettings>(false, true, true, std::nullopt, true, false, 16, 32,
                                                                   std::chrono::milliseconds(1000), false);
    // Builds the frames before the timed loop. Without this call the first iteration would also
    // measure filling 100 random images.
    frames();
    for (auto _ : state) {
        {
            CubeExporter exporter(general, format);
            for (const auto& m : frames()) {
                if (!exporter.apply(m)) {
                    state.SkipWithError("a frame was not taken");
                }
            }
        }  // destruction drains the queue and closes the file
        // The exporter's scope has ended by now, so its destruction is timed while deleting the
        // output is not. The next iteration starts with an empty directory.
        state.PauseTiming();
        remove_outputs();
        state.ResumeTiming();
    }
    // This flag multiplies the value by the iteration count and divides by the elapsed time: 10
    // iterations in 20 s give 100 * 10 / 20 = 50 frames per second.
    state.counters["frames_per_s"] = benchmark::Counter(frame_count, benchmark::Counter::kIsIterationInvariantRate);
}

void cube_export_baseline(benchmark::State& state)
{
    const auto path = bench_dir() / "bench_001.qv3s";
    // Needed here too, because a benchmark filter can run the baseline without the exporter
    // benchmark before it.
    frames();
    for (auto _ : state) {
        {
            SessionFile file(path, SessionFile::IOmode::create);
            // The header goes in ahead of the frames and carries the same operating mode and 50.0
            // that each measurement was built with.
            file.write(SessionFileHeader{OperatingMode::Internal, 50.0});
            for (const auto& m : frames()) {
                if (!file.write(m)) {
                    state.SkipWithError("a frame was not taken");
                }
            }
        }
        state.PauseTiming();
        remove_outputs();
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] = benchmark::Counter(frame_count, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Wall time is used because the thread's CPU time would leave out waiting for the queue to drain
// and for the disk.
BENCHMARK(cube_export_halvex)->Name("cube_export/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cube_export_baseline)->Name("cube_export/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
