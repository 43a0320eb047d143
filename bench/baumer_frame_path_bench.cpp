// The Baumer frame path of a simulated 2048 x 1536 camera, from the software trigger to the frame announced by the
// camera object, for Mono8 and Mono12p, against what any driver must do with such a frame: copy the camera's bytes
// once (the SDK's fill) and copy or unpack them into the image (target: at most 1.5). Then 30 fps on the camera's
// clock: frames per second and the 99th percentile of the time from capture to announcement (reported; target
// within a frame period). Both report how long the driver's handler held the SDK's delivery thread (target: at most
// 10 ms).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <bgapi2_sim.hpp>
#include <pugixml.hpp>

#include <halvex/common/settings_file.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/mods/baumer/baumer2.hpp>
#include <halvex/mods/baumer/link_timing.hpp>
#include <halvex/mods/baumer/sensor_unpacking.hpp>

namespace {
using halvex::mods::baumer::Baumer2;
using clock_type = std::chrono::steady_clock;

constexpr std::uint64_t width = 2048;
constexpr std::uint64_t height = 1536;
constexpr std::uint64_t count = width * height;

std::vector<std::uint8_t> payload_of(const std::string& format)
{
    std::vector<std::uint16_t> pixels(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        pixels[i] = bgapi2_sim::pixel_value(1, i, format == "Mono8" ? 8 : 12);
    }
    return bgapi2_sim::encode_pixels(pixels, format);
}

/// One simulated camera in a world of its own, a Baumer2 device on it, and the frames it announces.
class bench_camera {
public:
    explicit bench_camera(const std::string& format, const std::string& mode = "Software", double fps = 1.0)
    {
        // As the library's init does: with CUDA in use the frame path puts images in pinned memory.
        static const bool provider = [] {
            halvex::cuda::data::register_cuda_memory_provider();
            return true;
        }();
        (void)provider;
        halvex::common::settings_file::instance("").force_property("max_property_update_delay", "0");
        halvex::mods::baumer::set_link_timing({std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
        bgapi2_sim::camera_spec camera;
        camera.serial = "BENCH1";
        camera.ip = 0xC0A80114;
        camera.mask = 0xFFFFFF00;
        camera.width = width;
        camera.height = height;
        bgapi2_sim::interface_spec face{"if0", "eth0", "GEV", 0xC0A8010A, 0xFFFFFF00, {camera}};
        bgapi2_sim::build_world({{bgapi2_sim::system_spec{"sys", "Baumer", "GEV", {face}}}});
        bgapi2_sim::set_payload("BENCH1", payload_of(format));

        const std::string xml =
            "<device plugin=\"Baumer2\" id=\"cam0\" displayName=\"Bench\"><property id=\"model\" value=\"VCXG-13M\"/>"
            "<property id=\"deviceTimeFreq\" value=\"1000000000\"/><property id=\"init_pixelFormat\" value=\"" +
            format + "\"/><property id=\"availpixelFormat\" value=\"" + format +
            "\"/><property id=\"init_triggerMode\" value=\"" + mode + "\"/><property id=\"init_fps\" value=\"" +
            std::to_string(fps) +
            "\"/><property id=\"init_running\" value=\"true\"/><node flipX=\"false\" flipY=\"false\" gain=\"1\">"
            "<property id=\"sensor_type\" value=\"IMX174\"/><channel id=\"raw\"/></node></device>";
        pugi::xml_document document;
        document.load_string(xml.c_str());
        handle_ = Baumer2::generate(document.document_element());
        camera_ = dynamic_cast<Baumer2*>(handle_.get());
        camera_->registerDataCallback([this](std::uint64_t id, double) {
            const auto now = clock_type::now();
            {
                std::scoped_lock lock(mutex_);
                announced_.emplace_back(id, now);
            }
            arrived_.notify_all();
        });
        const auto deadline = clock_type::now() + std::chrono::seconds(20);
        while (!camera_->get_IsAvailable() && clock_type::now() < deadline) {
            std::unique_lock lock(mutex_);
            arrived_.wait_for(lock, std::chrono::milliseconds(5));  // polling the link's state
        }
    }
    ~bench_camera()
    {
        handle_.reset();
        bgapi2_sim::reset_world();
    }
    bench_camera(const bench_camera&) = delete;
    bench_camera& operator=(const bench_camera&) = delete;

    bool online() const { return camera_->get_IsAvailable(); }
    /// One software trigger; true once its frame was announced with image data.
    bool trigger_and_wait()
    {
        const auto id = camera_->trigger();
        std::unique_lock lock(mutex_);
        const bool came = arrived_.wait_for(lock, std::chrono::seconds(5), [&] {
            return std::any_of(announced_.begin(), announced_.end(), [&](const auto& a) { return a.first == id; });
        });
        announced_.clear();
        lock.unlock();
        const bool taken = !camera_->getData(id, 0).empty();
        return came && taken;
    }
    /// Waits for `frames` announcements; each with its latency from the capture time of its record.
    std::vector<double> latencies_ms(std::size_t frames)
    {
        std::vector<double> out;
        while (out.size() < frames) {
            std::vector<std::pair<std::uint64_t, clock_type::time_point>> got;
            {
                std::unique_lock lock(mutex_);
                if (!arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return !announced_.empty(); })) {
                    break;
                }
                got.swap(announced_);
            }
            for (const auto& [id, at] : got) {
                const auto frame = camera_->getData(id, 0);
                const auto info = frame.find("raw_info");
                if (info == frame.end()) {
                    continue;
                }
                const auto record = std::dynamic_pointer_cast<halvex::data::CamDataInfo>(info->second);
                // The steady clock's time of the announcement on the system clock of the capture time.
                const auto announced_at = std::chrono::system_clock::now() - (clock_type::now() - at);
                out.push_back(std::chrono::duration<double, std::milli>(announced_at - record->capture_time).count());
            }
        }
        return out;
    }

private:
    std::shared_ptr<halvex::mods::IDevice> handle_;
    Baumer2* camera_ = nullptr;
    std::mutex mutex_;  // guards announced_
    std::condition_variable arrived_;
    std::vector<std::pair<std::uint64_t, clock_type::time_point>> announced_;
};

/// The time the driver's handler held the SDK's delivery thread, as the stand-in measured it.
void report_sdk_thread_blocked(benchmark::State& state)
{
    const auto status = bgapi2_sim::status("BENCH1");
    if (status.handler_calls == 0) {
        return;
    }
    state.counters["sdk_blocked_mean_ms"] = static_cast<double>(status.handler_total_ns) /
                                            static_cast<double>(status.handler_calls) / 1e6;
    state.counters["sdk_blocked_max_ms"] = static_cast<double>(status.handler_longest_ns) / 1e6;
}

void frame_path_halvex(benchmark::State& state, const std::string& format)
{
    bench_camera camera(format);
    if (!camera.online()) {
        state.SkipWithError("the simulated camera did not come online");
        return;
    }
    for (auto _ : state) {
        if (!camera.trigger_and_wait()) {
            state.SkipWithError("a frame did not come");
            return;
        }
    }
    report_sdk_thread_blocked(state);
}

void frame_path_baseline(benchmark::State& state, const std::string& format)
{
    const auto payload = payload_of(format);
    std::vector<std::uint8_t> delivered(payload.size());
    std::vector<std::uint16_t> image(count);
    const auto layout = halvex::mods::baumer::packed_layout_of(format, "IMX174");
    for (auto _ : state) {
        std::memcpy(delivered.data(), payload.data(), payload.size());  // the SDK fills its buffer
        if (layout) {
            halvex::mods::baumer::unpack_pixels(delivered.data(), delivered.size(), *layout, image.data(), count, 1);
        } else {
            std::memcpy(image.data(), delivered.data(), delivered.size());
        }
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
}

void at_thirty_fps(benchmark::State& state)
{
    bench_camera camera("Mono8", "InternalClock", 30.0);
    if (!camera.online()) {
        state.SkipWithError("the simulated camera did not come online");
        return;
    }
    for (auto _ : state) {
        const auto started = clock_type::now();
        auto latencies = camera.latencies_ms(60);
        const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
        if (latencies.size() < 60) {
            state.SkipWithError("frames stopped coming");
            return;
        }
        std::sort(latencies.begin(), latencies.end());
        state.counters["frames_per_s"] = static_cast<double>(latencies.size()) / seconds;
        state.counters["p99_latency_ms"] = latencies[latencies.size() * 99 / 100];
    }
    report_sdk_thread_blocked(state);
}

const bool registered = [] {
    for (const std::string format : {"Mono8", "Mono12p"}) {
        const std::string op = "frame_path_" + format;
        benchmark::RegisterBenchmark((op + "/halvex").c_str(), frame_path_halvex, format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((op + "/baseline").c_str(), frame_path_baseline, format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("thirty_fps_for_two_seconds", at_thirty_fps)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    return true;
}();

}  // namespace
