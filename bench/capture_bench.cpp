// Software capture through a live acquisition context on one and on two simulated cameras (trigger to measurement,
// also as a share of one frame period at 10 fps), against triggering the same cameras and taking their frames
// directly. And assembling one measurement averaged from 4 frames of 2048 x 1088 u16 with a preprocessing
// directive, against averaging and preprocessing alone: the difference is the cost of assembly.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/acquisition/register.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/computation/average.hpp>
#include <halvex/computation/preprocessing/preprocessor.hpp>
#include <halvex/cuda/computation/average.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/device_factory.hpp>
#include <halvex/mods/ketrane/register.hpp>
#include <halvex/test/build_paths.hpp>

#include "live/context_access.hpp"

namespace {
using halvex::acquisition::AcquisitionContext;
using namespace std::chrono_literals;

// Divisor for the period_share counter: a mean capture of 25 ms gives 25 / 100 = 0.25 of a frame
// period.
constexpr double frame_period_ms = 100.0;  // 10 frames per second

// Sets the process up once. The work sits in the initialiser of a function-local static, so the
// first call runs it and later calls from calibration() find it done; C++ also makes concurrent
// first calls wait for it.
void prepare_process()
{
    static const bool done = [] {
        auto& settings = halvex::common::settings_file::instance("");
        // SCHED_OTHER is the ordinary Linux time-sharing policy and needs no special privilege. It
        // is forced for the three roles before this function registers any module.
        for (const char* role : {"high_priority_processing_thread", "device_communication_thread", "other_thread"}) {
            settings.force_property(std::string(role) + "_scheduler", "SCHED_OTHER");
        }
        // The same registry is handed to the camera module, the device factory and the acquisition
        // module, so what one registers is there for the others.
        auto registry = halvex::factory::ModuleRegistry::process();
        halvex::mods::ketrane::register_module(registry);
        halvex::mods::device_factory::getInstance(registry);
        halvex::acquisition::register_module(registry);
        halvex::cuda::data::register_cuda_memory_provider();
        halvex::cuda::computation::register_gpu_averaging();
        return true;
    }();
    (void)done;
}

/// The demo calibration with `cameras` simulated cameras (the first primary) and, optionally, a directive.
std::shared_ptr<const halvex::factory::Calibration> calibration(int cameras, const char* directive = nullptr)
{
    // Registration comes first, so the modules and forced settings are in place before a
    // Calibration is built from the XML below.
    prepare_process();
    std::ifstream in(halvex::test::source_dir() / "share/calibrations/simproduct/init.xml");
    std::ostringstream text;
    text << in.rdbuf();
    pugi::xml_document document;
    document.load_string(text.str().c_str());
    auto configuration = document.child("configuration");
    const auto first = configuration.child("device");
    // One camera leaves the document as loaded. Two run the body once with i = 1, which adds
    // simcam1 with channel raw1. Copies go directly after the original device, which therefore
    // stays first in the list.
    for (int i = 1; i < cameras; ++i) {
        auto copy = configuration.insert_copy_after(first, first);
        // The copy starts with the original's attributes, so device id, primary flag and channel
        // id must all be changed to keep ids unique and a single primary. pugixml's set_value does
        // nothing on a missing attribute, so the template device has to carry these three.
        copy.attribute("id").set_value(("simcam" + std::to_string(i)).c_str());
        copy.attribute("primary").set_value("false");
        copy.child("node").child("channel").attribute("id").set_value(("raw" + std::to_string(i)).c_str());
    }
    // A null directive skips this step. append_copy copies the whole subtree into the
    // configuration, so the fragment document may end with this block.
    if (directive) {
        pugi::xml_document fragment;
        fragment.load_string(directive);
        configuration.append_copy(fragment.document_element());
    }
    // The edited tree is turned back into text because Calibration is constructed from an XML
    // string.
    std::ostringstream out;
    document.save(out);
    return std::make_shared<halvex::factory::Calibration>(out.str(), "", "init.xml", "/calibrations/bench/init.xml",
                                                          true, std::nullopt, std::nullopt);
}

void capture_halvex(benchmark::State& state, int cameras)
{
    const auto context = std::make_shared<AcquisitionContext>(calibration(cameras));
    // Start-up is waited out here, before the timed loop, so it counts neither in the latency nor
    // in the counter.
    while (!context->get_isInitialized()) {
        std::this_thread::sleep_for(10ms);
    }
    double total_ms = 0.0;
    for (auto _ : state) {
        // The counter needs a total in milliseconds that this function can read, so each capture
        // is also timed by hand.
        const auto started = std::chrono::steady_clock::now();
        // get() blocks until the measurement is there, so the interval runs from the request to
        // the finished result.
        const auto measurement = context->capture(false).get();
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        benchmark::DoNotOptimize(measurement.get());
    }
    // 50 iterations totalling 1250 ms average 25 ms, reported as 0.25.
    state.counters["period_share"] = total_ms / static_cast<double>(state.iterations()) / frame_period_ms;
}

void capture_baseline(benchmark::State& state, int cameras)
{
    // The list is held by value, because the calibration pointer it comes from is a temporary that
    // ends with this statement.
    const auto devices = calibration(cameras)->get_devices();
    std::this_thread::sleep_for(500ms);  // the cameras come online
    double total_ms = 0.0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // Filled in device order, so ids[i] belongs to devices[i] in the second loop.
        std::vector<std::uint64_t> ids;
        // All cameras are triggered before the first frame is awaited. Triggering and collecting
        // one camera at a time would add up their latencies instead of overlapping them.
        for (const auto& entry : devices) {
            ids.push_back(entry.device->trigger());
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const auto frame = devices[i].device->getData(ids[i], 1000);
            // A missing frame ends the run with an exception, so it cannot be counted as a quick
            // capture.
            if (frame.empty()) {
                throw std::runtime_error("no frame");
            }
        }
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["period_share"] = total_ms / static_cast<double>(state.iterations()) / frame_period_ms;
}

// The crop fits the 2048 x 1088 frame: 16 + 2000 = 2016 columns and 32 + 1024 = 1056 rows. The
// resize halves both sides, and the factor 1/16 brings 12-bit values into the uint8 range, 4080
// becoming 255. The raw frame is deleted last, since the copy reads it.
const char* directive_text = R"(<preprocessor>
    <virtual_frame id="view" datatype="uint8" width="1024" height="512"/>
    <copy_frame from_id="raw" to_id="view"><crop x_pos="16" y_pos="32" width="2000" height="1024"/>
        <resize width="1000" height="512"/><value_scale factor="0.0625"/></copy_frame>
    <delete_frame id="raw"/></preprocessor>)";

/// Four frames of 2048 x 1088 u16 under "raw", and their camera records.
halvex::computation::data_map four_frames()
{
    halvex::computation::data_map collection;
    for (int i = 0; i < 4; ++i) {
        auto frame = halvex::data::GenericData<unsigned short>::create(1088, 2048, 1,
                                                                       halvex::data::MemoryFactory::FactoryArgs{});
        auto* values = static_cast<unsigned short*>(frame->memory()->get_mutable());
        for (std::uint64_t p = 0; p < 1088ull * 2048; ++p) {
            // A repeatable 12-bit pattern that differs per frame: pixel 0 is 0 in frame 0 and 977
            // in frame 1.
            values[p] = static_cast<unsigned short>((p * 31 + static_cast<std::uint64_t>(i) * 977) % 4096);
        }
        // Frame and record are appended in the same pass, so raw[i] and raw_info[i] describe the
        // same capture.
        collection["raw"].push_back(frame);
        auto info = std::make_shared<halvex::data::CamDataInfo>();
        info->capture_time = std::chrono::system_clock::now();
        collection["raw_info"].push_back(info);
    }
    return collection;
}

void assemble_halvex(benchmark::State& state)
{
    const AcquisitionContext context(calibration(1, directive_text));
    // The assembler is used by reference, so the context it was taken from is kept alive for the
    // whole function.
    auto& assembler = acquisition_test::assembler_of(context);
    const auto collection = four_frames();
    const AcquisitionContext::file_credentials info{"Bench", 1, 1};
    for (auto _ : state) {
        const auto measurement = assembler.assemble(collection, 10.0, info, {}, halvex::data::OperatingMode::Software,
                                                    10.0, 1);
        benchmark::DoNotOptimize(measurement.get());
    }
}

void assemble_baseline(benchmark::State& state)
{
    // Only the preprocessor is taken from the calibration; no acquisition context is created, so
    // the loop holds just averaging and preprocessing.
    const auto preprocessor = calibration(1, directive_text)->getPreprocessor();
    const auto collection = four_frames();
    for (auto _ : state) {
        // Averaging yields a new map in each iteration. The directive then edits that map and
        // deletes its raw frame, while the const collection stays intact for the next round.
        auto [count, averaged] = halvex::computation::average_by_type(collection, true);
        preprocessor->apply(averaged);
        benchmark::DoNotOptimize(averaged.size());
    }
}

// The initialiser of this constant registers the cases before main runs. The capture names are
// composed at run time from the camera count, such as capture_latency_2cam/halvex, which is why
// they are registered by call.
[[maybe_unused]] const bool registered = [] {
    for (const int cameras : {1, 2}) {
        const std::string op = "capture_latency_" + std::to_string(cameras) + "cam";
        // Real time is requested because a capture mostly waits for cameras, and waiting does not
        // show in the CPU time of the benchmark thread.
        benchmark::RegisterBenchmark((op + "/halvex").c_str(), capture_halvex, cameras)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((op + "/baseline").c_str(), capture_baseline, cameras)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("assemble_avg4_directive/halvex", assemble_halvex)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("assemble_avg4_directive/baseline", assemble_baseline)->Unit(benchmark::kMillisecond);
    return true;
}();
}  // namespace
