// The Allied Vision frame observer runs inline on the API's delivery thread, so its time per frame bounds the frame
// rate. For 2048 x 1536 frames: a BayerRG8 frame demosaiced into the image against cv::cvtColor alone (target: at
// most 1.1), a Mono12p frame unpacked into the image against a plain scalar loop (target: at most 1.1), and the
// whole observer on a simulated camera, from the software trigger to the delivered data map, as frames per second
// (reported).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include <VmbCPP/VmbCPP.h>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <pugixml.hpp>
#include <vmbcpp_sim.hpp>

#include <halvex/common/locked_type.hpp>
#include <halvex/mods/vimba/vimba_device_state.hpp>

#include "vimba/frame_pixels.hpp"
#include "vimba/vimba_frame_observer.hpp"

namespace {
using halvex::mods::vimba::VimbaDeviceState;
using halvex::mods::vimba::VimbaFrameObserver;

constexpr std::uint32_t width = 2048;
constexpr std::uint32_t height = 1536;
constexpr std::uint64_t count = std::uint64_t{width} * height;

// The fixed seed yields the same bytes on each run, so timings stay comparable, and two calls with
// the same size get equal data.
std::vector<std::uint8_t> random_bytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(7);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Serves both pixel formats; the extra arguments come from the registrations at the end. The input
// is made before the loop, so only the conversion is timed.
void convert_halvex(benchmark::State& state, const char* format, bool bayer_correction)
{
    const auto code = vmbcpp_sim::pixel_format_code(format);
    const auto bytes = random_bytes(vmbcpp_sim::image_bytes(format, width, height));
    for (auto _ : state) {
        auto image = halvex::mods::vimba::convert_frame(code, width, height, bytes.data(), bytes.size(),
                                                        bayer_correction, false);
        benchmark::DoNotOptimize(image);
    }
    // kIsRate divides the count by the measured time: 200 iterations in 0.5 s show as 400.
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

void demosaic_baseline(benchmark::State& state)
{
    const auto bytes = random_bytes(count);
    // The Mat only wraps bytes, which must outlive it. The const_cast is there because the
    // constructor takes a mutable pointer; cvtColor just reads its source.
    const cv::Mat mosaic(height, width, CV_8UC1, const_cast<std::uint8_t*>(bytes.data()));
    for (auto _ : state) {
        // Declared inside the loop so that each pass allocates its output anew; a Mat kept across
        // passes would skip that cost.
        cv::Mat colour;
        cv::cvtColor(mosaic, colour, cv::COLOR_BayerRG2BGR);
        benchmark::DoNotOptimize(colour.data);
    }
}

// The plain loop a reader would write: two 12-bit pixels from three bytes, low bits first.
void unpack_baseline(benchmark::State& state)
{
    // Three bytes per two pixels: 4718592 bytes for 3145728 pixels. The count is even, so no pixel
    // is left over.
    const auto bytes = random_bytes(count * 3 / 2);
    for (auto _ : state) {
        std::vector<std::uint16_t> out(count);
        for (std::uint64_t g = 0; g < count / 2; ++g) {
            const std::uint8_t* b = bytes.data() + 3 * g;
            // Bytes AB CD EF (hex) give DAB here, with the low half of the middle byte on top, and
            // EFC on the next line, with its high half at the bottom.
            out[2 * g] = static_cast<std::uint16_t>(b[0] | ((b[1] & 0x0F) << 8));
            out[2 * g + 1] = static_cast<std::uint16_t>((b[1] >> 4) | (b[2] << 4));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

/// The whole observer: a simulated BayerRG8 camera, software triggered, delivering to a data callback.
void observer_frames(benchmark::State& state)
{
    vmbcpp_sim::camera_spec spec;
    spec.id = "BENCH";
    spec.width = width;
    spec.height = height;
    vmbcpp_sim::build_world({{spec}});
    auto& system = VmbCPP::VmbSystem::GetInstance();
    system.Startup();
    VmbCPP::CameraPtr camera;
    system.GetCameraByID("BENCH", camera);
    camera->Open(VmbCPP::VmbAccessModeFull);
    vmbcpp_sim::set_feature_value("BENCH", "PixelFormat", "BayerRG8");
    // In trigger mode the camera waits for a command per frame, which lets the loop below pair
    // each command with one delivery.
    vmbcpp_sim::set_feature_value("BENCH", "TriggerMode", "On");

    pugi::xml_document document;
    document.load_string(
        "<device plugin=\"Vimba\" id=\"cam0\" displayName=\"Bench\"><property id=\"model\" "
        "value=\"Alvium 1800 U-240c\"/><property id=\"doBayerCorrection\" value=\"true\"/><node flipX=\"false\" "
        "flipY=\"false\" color=\"true\" gain=\"1\"><property id=\"sensor_type\" value=\"S\"/>"
        "<channel id=\"raw\"/></node></device>");
    // The element is a handle into document, which is declared first and so outlives device_state.
    auto device_state = halvex::common::locked_type<VimbaDeviceState>::make_shared(document.document_element());

    std::mutex mutex;  // guards delivered
    std::condition_variable arrived;
    std::uint64_t delivered = 0;
    VimbaFrameObserver::VimbaFrameObserverArgs_t args;
    args.display_name = "Bench";
    args.state = device_state;
    args.timestamp_reset_time = std::chrono::system_clock::now();
    // Runs on the delivery thread while the loop waits, hence the lock. It captures locals by
    // reference, so acquisition has to stop before they go out of scope. Notifying after the lock
    // is released keeps the woken thread from blocking on it at once.
    args.data_callback = [&](halvex::mods::frame_data_map, unsigned, double) {
        {
            std::scoped_lock lock(mutex);
            ++delivered;
        }
        arrived.notify_all();
    };
    auto observer = std::make_shared<VimbaFrameObserver>(camera, args, std::make_shared<std::atomic<int>>(0));
    camera->StartContinuousImageAcquisition(3, observer);
    VmbCPP::FeaturePtr trigger;
    camera->GetFeatureByName("TriggerSoftware", trigger);
    for (auto _ : state) {
        // Read before the trigger: a fast frame could otherwise be counted already, and the wait
        // would look for one more that never comes. With 5 delivered, the wait ends at 6.
        std::uint64_t before = 0;
        {
            std::scoped_lock lock(mutex);
            before = delivered;
        }
        trigger->RunCommand();
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a frame that arrived between the command
        // and this lock is not missed.
        arrived.wait(lock, [&] { return delivered > before; });
    }
    // One frame is in flight at a time, so this is the inverse of the round trip, not a rate with
    // overlapping frames.
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    // Teardown mirrors the setup: acquisition stops while the callback's locals still exist, then
    // the camera closes before the system shuts down.
    camera->StopContinuousImageAcquisition();
    camera->Close();
    system.Shutdown();
    vmbcpp_sim::reset_world();
}

// Registers while statics are initialised, before main. RegisterBenchmark passes the trailing
// arguments on to convert_halvex, so one function gives two benchmarks.
const bool registered = [] {
    benchmark::RegisterBenchmark("bayer_rg8_corrected/halvex", convert_halvex, "BayerRG8", true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("bayer_rg8_corrected/baseline", demosaic_baseline)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("mono12p/halvex", convert_halvex, "Mono12p", false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("mono12p/baseline", unpack_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("observer_bayer_rg8_frames", observer_frames)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

}  // namespace
