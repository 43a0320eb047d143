// The frame buffer: an insert + extract-by-id cycle with a small (1 KiB) and a large (2048 x 1088 u16) item, against
// a mutex-guarded std::map of the same frame maps; equal times for both sizes show that no frame is copied. And the
// wake-up of a waiting search: from inserting the awaited frame to its answer being ready (tolerance 100 ms, so the
// search looks every 2 ms), against a condition variable waking a waiter.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <benchmark/benchmark.h>

#include <halvex/data/tools/chrono_frame_buffer.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace {
using halvex::data::MemoryFactory;
using halvex::data::tools::ChronoFrameBuffer;
using halvex::mods::frame_data_map;
using time_point = ChronoFrameBuffer::time_point;

frame_data_map small_frame()
{
    return {{"raw", halvex::data::GenericData<unsigned char>::create(1, 1024, 1, MemoryFactory::FactoryArgs{})}};
}

frame_data_map large_frame()
{
    return {{"raw", halvex::data::GenericData<unsigned short>::create(1088, 2048, 1, MemoryFactory::FactoryArgs{})}};
}

time_point at(std::uint64_t id)
{
    return time_point(std::chrono::milliseconds(static_cast<std::int64_t>(id)));
}

// What a driver would use without the frame buffer: frame maps by id under one mutex.
class PlainFrameMap {
public:
    void insert(std::uint64_t id, frame_data_map map)
    {
        std::scoped_lock lock(mutex_);
        frames_.insert_or_assign(id, std::move(map));
    }
    std::optional<frame_data_map> extract(std::uint64_t id)
    {
        std::scoped_lock lock(mutex_);
        auto found = frames_.find(id);
        if (found == frames_.end()) {
            return std::nullopt;
        }
        std::optional<frame_data_map> map(std::move(found->second));
        frames_.erase(found);
        return map;
    }

private:
    std::mutex mutex_;  // guards frames_
    std::map<std::uint64_t, frame_data_map> frames_;
};

// The same frame map goes round: in, out, and in again under the next id.
template <class Buffer, class Insert>
void cycle(benchmark::State& state, Buffer& buffer, frame_data_map map, Insert&& insert)
{
    std::uint64_t id = 1;
    for (auto _ : state) {
        insert(buffer, id, std::move(map));
        map = std::move(*buffer.extract(id));
        ++id;
    }
}

void cycle_halvex(benchmark::State& state, frame_data_map (*make)())
{
    ChronoFrameBuffer buffer("bench", 10);
    cycle(state, buffer, make(),
          [](ChronoFrameBuffer& b, std::uint64_t id, frame_data_map m) { b.insert(id, at(id), std::move(m)); });
}

void cycle_baseline(benchmark::State& state, frame_data_map (*make)())
{
    PlainFrameMap buffer;
    cycle(state, buffer, make(),
          [](PlainFrameMap& b, std::uint64_t id, frame_data_map m) { b.insert(id, std::move(m)); });
}

BENCHMARK_CAPTURE(cycle_halvex, small, small_frame)->Name("frame_cycle_1KiB/halvex");
BENCHMARK_CAPTURE(cycle_baseline, small, small_frame)->Name("frame_cycle_1KiB/baseline");
BENCHMARK_CAPTURE(cycle_halvex, large, large_frame)->Name("frame_cycle_2048x1088u16/halvex");
BENCHMARK_CAPTURE(cycle_baseline, large, large_frame)->Name("frame_cycle_2048x1088u16/baseline");

time_point system_now()
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void find_wakeup_halvex(benchmark::State& state)
{
    std::uint64_t id = 1;
    for (auto _ : state) {
        ChronoFrameBuffer buffer("bench", 10);
        const time_point target = at(id);
        auto search = buffer.find(target, system_now() + std::chrono::seconds(10), 100);
        const auto inserted = std::chrono::steady_clock::now();
        buffer.insert(id, target, small_frame());
        search.wait();
        const auto woken = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(woken - inserted).count());
        benchmark::DoNotOptimize(search.get());
        ++id;
    }
}
BENCHMARK(find_wakeup_halvex)->Name("find_wakeup/halvex")->UseManualTime()->Iterations(200);

void find_wakeup_baseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::mutex mutex;  // guards ready
        std::condition_variable arrived;
        bool ready = false;
        std::promise<void> woken_up;
        auto woken = woken_up.get_future();
        std::jthread waiter([&] {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&] { return ready; });
            woken_up.set_value();
        });
        const auto inserted = std::chrono::steady_clock::now();
        {
            std::scoped_lock lock(mutex);
            ready = true;
        }
        arrived.notify_one();
        woken.wait();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - inserted).count());
    }
}
BENCHMARK(find_wakeup_baseline)->Name("find_wakeup/baseline")->UseManualTime()->Iterations(200);
}  // namespace
