// The simulated camera: making one frame (drawing its text, the 16-bit conversion, the data item and the buffer
// insertion) for 512, 1000 and 2048 pixels square, against allocating an image of that size and converting it to
// 16 bits; a frame fits into the worker's pass when generate_image/halvex stays below 20 ms. And the
// latency from the data callback to getData returning that frame on the waiting thread, against a condition
// variable handing an id to a waiter who takes it out of a mutex-guarded map.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/mods/simcam/simcam.hpp>

namespace {
using halvex::mods::simcam::SimCam;
using steady = std::chrono::steady_clock;

std::shared_ptr<SimCam> make_camera(int size, bool running)
{
    const std::string xml = "<device plugin=\"SimCam\" id=\"bench\" displayName=\"Bench\">"
                            "<property id=\"mode\" value=\"sim\"/><property id=\"res_x\" value=\"" +
                            std::to_string(size) + "\"/><property id=\"init_running\" value=\"" +
                            (running ? "true" : "false") + "\"/><node gain=\"1\"><channel id=\"raw\"/></node></device>";
    pugi::xml_document document;
    document.load_string(xml.c_str());
    return std::dynamic_pointer_cast<SimCam>(SimCam::generate(document.document_element()));
}

bool wait_online(const SimCam& camera)
{
    const auto deadline = steady::now() + std::chrono::seconds(30);
    while (!camera.get_IsAvailable()) {
        if (steady::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void generate_image_halvex(benchmark::State& state)
{
    // Stopped: the worker makes no frame of its own, so every frame here is the benchmark's.
    const auto camera = make_camera(static_cast<int>(state.range(0)), false);
    if (!camera) {
        state.SkipWithError("no camera");
        return;
    }
    const auto start = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    for (auto _ : state) {
        {
            // Timed from the lock on: the worker holds it for 10 ms of every pass, which is no part of a frame.
            auto settings = camera->lock_settings();
            const auto began = steady::now();
            camera->generate_image(settings, start);
            state.SetIterationTime(std::chrono::duration<double>(steady::now() - began).count());
        }
        benchmark::DoNotOptimize(camera->getData(0, 0));  // keeps the buffer from overflowing
    }
}

void generate_image_baseline(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto began = steady::now();
        cv::Mat image(size, size, CV_8UC1, cv::Scalar(0));
        cv::Mat wide;
        image.convertTo(wide, CV_16U, 16.0);
        benchmark::DoNotOptimize(wide.data);
        state.SetIterationTime(std::chrono::duration<double>(steady::now() - began).count());
    }
}

BENCHMARK(generate_image_halvex)
    ->Name("generate_image/halvex")
    ->Arg(512)
    ->Arg(1000)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(generate_image_baseline)
    ->Name("generate_image/baseline")
    ->Arg(512)
    ->Arg(1000)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Ids announced on one thread and awaited on another.
struct handoff {
    std::mutex mutex;  // guards ids and announced_at
    std::condition_variable arrived;
    std::map<std::uint64_t, steady::time_point> ids;

    void announce(std::uint64_t id)
    {
        {
            std::scoped_lock lock(mutex);
            ids.emplace(id, steady::now());
        }
        arrived.notify_all();
    }
    /// The next id and when it was announced; nothing when none came in time.
    std::optional<std::pair<std::uint64_t, steady::time_point>> next()
    {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !ids.empty(); })) {
            return std::nullopt;
        }
        const auto first = ids.extract(ids.begin());
        return std::make_pair(first.key(), first.mapped());
    }
};

void callback_to_getdata_halvex(benchmark::State& state)
{
    const auto camera = make_camera(64, true);
    if (!camera || !wait_online(*camera)) {
        state.SkipWithError("no camera");
        return;
    }
    handoff frames;
    camera->registerDataCallback([&](std::uint64_t id, double) { frames.announce(id); });
    std::atomic<bool> done{false};
    std::jthread triggers([&] {
        while (!done) {
            camera->trigger();
        }
    });
    for (auto _ : state) {
        const auto announced = frames.next();
        if (!announced) {
            state.SkipWithError("no frame");
            break;
        }
        const auto frame = camera->getData(announced->first, 1000);
        state.SetIterationTime(std::chrono::duration<double>(steady::now() - announced->second).count());
        benchmark::DoNotOptimize(frame.size());
    }
    done = true;
    camera->set_Run(true);
    triggers.join();  // its last trigger is served by the running camera
    camera->unregisterDataCallback();
}

void callback_to_getdata_baseline(benchmark::State& state)
{
    handoff frames;
    std::mutex store_mutex;  // guards store
    std::map<std::uint64_t, std::string> store;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> taken{0};
    std::jthread producer([&] {
        for (std::uint64_t id = 1; !done; ++id) {
            {
                std::scoped_lock lock(store_mutex);
                store.emplace(id, "frame");
            }
            frames.announce(id);
            while (!done && taken < id) {
                std::this_thread::yield();  // one frame at a time, as the triggered camera delivers
            }
        }
    });
    for (auto _ : state) {
        const auto announced = frames.next();
        if (!announced) {
            state.SkipWithError("no frame");
            break;
        }
        {
            std::scoped_lock lock(store_mutex);
            benchmark::DoNotOptimize(store.extract(announced->first));
        }
        state.SetIterationTime(std::chrono::duration<double>(steady::now() - announced->second).count());
        taken = announced->first;
    }
    done = true;
}

BENCHMARK(callback_to_getdata_halvex)->Name("callback_to_getData/halvex")->UseManualTime()->Iterations(40);
BENCHMARK(callback_to_getdata_baseline)->Name("callback_to_getData/baseline")->UseManualTime()->Iterations(40);
}  // namespace
