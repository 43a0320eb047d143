// Session replay: single captures from a replay context of a recording of 16 frames of 1000 x 1000 16-bit pixels
// (the demo calibration stored), against reading the same frames one after another with SessionFile::read. The
// replay decodes ahead on four readers, so a capture in steady state costs what the preloader delivers per frame.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <halvex/acquisition/session_acquisition_context.hpp>
#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/ketrane/register.hpp>
#include <halvex/test/build_paths.hpp>

namespace {

using namespace halvex::data;

// Used both for writing the recording and for wrapping the baseline's index, so the two stay in
// step.
constexpr std::uint32_t frame_count = 16;

// Reads the whole file as bytes. If it cannot be opened, the result is an empty string and no
// error is raised here.
std::string demo_calibration_text()
{
    std::ifstream in(halvex::test::source_dir() / "share/calibrations/simproduct/init.xml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The sequence number also moves the capture time on by one second per frame: frame 16 is stamped
// 1700000016. The calibration is passed in so that all frames share one object.
std::shared_ptr<Measurement> frame(std::uint32_t sequence_no,
                                   const std::shared_ptr<const halvex::calibfile::CalibFile>& calibration)
{
    auto measurement = std::make_shared<Measurement>(
        "", "bench", 10.0, AssemblyData::currentAssemblyData(), std::make_shared<ProductData>("Sim", "0001"),
        Measurement::time_point(std::chrono::seconds(1700000000 + sequence_no)), Measurement::time_point{}, "init.xml",
        calibration, std::nullopt, std::nullopt, std::nullopt, "", "", "bench", sequence_no, 1, 1, sequence_no,
        Measurement::capabilities_t{}, false, OperatingMode::Internal, 30.0);
    MemoryFactory::FactoryArgs args;
    args.type = Host;
    // 1000 x 1000 x 2 bytes are 2,000,000 bytes per frame, so 16 frames hold 32 MB of pixels
    // before any encoding.
    cv::Mat raw(1000, 1000, CV_16UC1);
    cv::randu(raw, 0, 4096);
    measurement->addDataElement("raw", {GenericData<std::uint16_t>::create(raw, args)});
    return measurement;
}

/// A directory of this process, removed at exit.
struct bench_directory {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vurex_replay_bench_" + std::to_string(::getpid()));
    bench_directory() { std::filesystem::create_directories(path); }
    // Runs during static destruction, so it takes the error_code overload: a failed removal is
    // ignored instead of throwing out of a destructor, which would end the program.
    ~bench_directory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

/// The recording, written once per process.
const std::filesystem::path& recording()
{
    // Declared before path, whose initializer uses it. Being static, it keeps the recording on
    // disk until the process exits, for both benchmarks.
    static const bench_directory dir;
    static const std::filesystem::path path = [] {
        const auto file_path = dir.path / "recording.qv3s";
        const auto calibration = std::make_shared<const halvex::calibfile::CalibFile>(
            halvex::calibfile::CalibFile{demo_calibration_text(), "init.xml", std::nullopt});
        // Local to the lambda, so the writing object is destroyed before the path is returned and
        // a benchmark opens the file for reading.
        SessionFile file(file_path, SessionFile::IOmode::create);
        // The header goes in before the frames, with the same mode and the same 30.0 that each
        // frame carries.
        file.write(SessionFileHeader{OperatingMode::Internal, 30.0});
        for (std::uint32_t seq = 1; seq <= frame_count; ++seq) {
            file.write(frame(seq, calibration));
        }
        return file_path;
    }();
    return path;
}

void replay_capture_halvex(benchmark::State& state)
{
    static std::once_flag once;
    // The benchmark library may call this function several times while it looks for an iteration
    // count, yet the setup should run once. It must come before the context is created, which
    // needs the registered product.
    std::call_once(once, [] {
        // No real-time threads on a bench machine; the stored calibration needs the simulated product.
        halvex::common::settings_file::instance("").force_property("other_thread_scheduler", "SCHED_OTHER");
        auto registry = halvex::factory::ModuleRegistry::process();
        halvex::mods::ketrane::register_module(registry);
    });
    // Opened anew at every call of this function but outside the loop, so the opening is not
    // timed. Frames decoded ahead before the first iteration make the earliest captures cheaper,
    // an effect that fades with more iterations.
    const auto context = std::make_shared<halvex::acquisition::SessionAcquisitionContext>(
        std::make_shared<SessionFile>(recording(), SessionFile::IOmode::read));
    for (auto _ : state) {
        // Waits for the result before asking for the next one, so a single capture is pending at a
        // time.
        auto measurement = context->capture(false).get();
        benchmark::DoNotOptimize(measurement.get());
    }
}

void replay_capture_baseline(benchmark::State& state)
{
    const SessionFile file(recording(), SessionFile::IOmode::read);
    std::uint64_t next = 0;
    for (auto _ : state) {
        // The index counts from 0, while the sequence numbers in the recording start at 1.
        auto measurement = file.read(next, SessionFile::ReadType::stored_frames);
        benchmark::DoNotOptimize(measurement.get());
        // After index 15 this gives 16 % 16 = 0, so reading starts over however many iterations
        // run.
        next = (next + 1) % frame_count;
    }
}

}  // namespace

// Real time is what counts here: the decoding happens on other threads, and the calling thread's
// CPU time would leave it out.
BENCHMARK(replay_capture_halvex)->Name("replay_capture/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(replay_capture_baseline)->Name("replay_capture/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
