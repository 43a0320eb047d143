// Typed buffers against the plain operations they wrap: creating and freezing a frame against allocating its bytes,
// converting it against OpenCV's convertTo, and copying a cube against allocating and memcpy.
#include <cstdint>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace {

using halvex::data::GenericData;
using halvex::data::MemoryFactory;

constexpr std::uint64_t frame_rows = 1536;
constexpr std::uint64_t frame_columns = 2048;
// The 64-bit operands keep the product in 64 bits: 1536 * 2048 * 2 = 6,291,456 bytes, the size the
// baseline allocates.
constexpr std::uint64_t frame_bytes = frame_rows * frame_columns * sizeof(std::uint16_t);
// The ULL factors make this a 64-bit product: 17,818,600 elements of 4 bytes, 71,274,400 bytes per
// copy.
constexpr std::uint64_t cube_bytes = 410ULL * 410ULL * 106ULL * sizeof(float);

// A frame must become a read-only item without any copy: the cost is the allocation alone.
void create_freeze_frame_halvex(benchmark::State& state)
{
    for (auto _ : state) {
        auto frame = GenericData<unsigned short>::create(frame_rows, frame_columns, 1, MemoryFactory::FactoryArgs{});
        auto frozen = frame->freeze();
        benchmark::DoNotOptimize(frozen.get());
    }
}
BENCHMARK(create_freeze_frame_halvex)->Name("create_freeze_frame/halvex");

void create_freeze_frame_baseline(benchmark::State& state)
{
    for (auto _ : state) {
        // The bytes stay uninitialised; plain make_unique would zero all of them, and the loop
        // would then time that write as well. The buffer is freed at the end of each pass, so its
        // release is timed too.
        auto bytes = std::make_unique_for_overwrite<unsigned char[]>(frame_bytes);
        benchmark::DoNotOptimize(bytes.get());
    }
}
BENCHMARK(create_freeze_frame_baseline)->Name("create_freeze_frame/baseline");

std::shared_ptr<GenericData<unsigned short>> ramp_frame()
{
    auto frame = GenericData<unsigned short>::create(frame_rows, frame_columns, 1, MemoryFactory::FactoryArgs{});
    auto* values = static_cast<unsigned short*>(frame->memory()->get_mutable());
    for (std::uint64_t i = 0; i < frame_rows * frame_columns; ++i) {
        // The cast wraps modulo 65536, so the ramp restarts: i = 2114 gives 65534, i = 2115 gives
        // 65565 - 65536 = 29.
        values[i] = static_cast<unsigned short>(i * 31);
    }
    return frame;
}

void convert_u16_float_halvex(benchmark::State& state)
{
    const auto frame = ramp_frame();
    for (auto _ : state) {
        auto result = frame->convertTo<float>(MemoryFactory::FactoryArgs{}, 1.0F);
        benchmark::DoNotOptimize(result.get());
    }
}
BENCHMARK(convert_u16_float_halvex)->Name("convert_u16_float/halvex")->Unit(benchmark::kMicrosecond);

void convert_u16_float_baseline(benchmark::State& state)
{
    const auto frame = ramp_frame();
    // This is only a header over the frame's own memory, without a copy, so frame must outlive
    // source. With no step given, OpenCV takes the rows to be contiguous.
    const cv::Mat source(static_cast<int>(frame_rows), static_cast<int>(frame_columns), CV_16UC1,
                         frame->memory()->get_mutable());
    for (auto _ : state) {
        // Declared inside the loop so that convertTo has to allocate its output on each pass; a
        // Mat kept outside would be reused once its size and type match.
        cv::Mat result;
        source.convertTo(result, CV_32F, 1.0);
        benchmark::DoNotOptimize(result.data);
    }
}
BENCHMARK(convert_u16_float_baseline)->Name("convert_u16_float/baseline")->Unit(benchmark::kMicrosecond);

void copy_cube_halvex(benchmark::State& state)
{
    auto cube = MemoryFactory::create(cube_bytes,
                                      MemoryFactory::FactoryArgs{halvex::data::Host, std::nullopt, true, false});
    for (auto _ : state) {
        auto copy = MemoryFactory::copy(cube.get(), MemoryFactory::FactoryArgs{});
        benchmark::DoNotOptimize(copy->get_const());
    }
    // Set after the loop, when the iteration count is final. Each copy counts once, not as a read
    // plus a write: 10 iterations report 712,744,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cube_bytes));
}
BENCHMARK(copy_cube_halvex)->Name("copy_cube/halvex")->Unit(benchmark::kMillisecond);

// The same work by hand: a fresh buffer and one memcpy.
void copy_cube_baseline(benchmark::State& state)
{
    // Unlike the target below, the source is zeroed, so memcpy reads initialised memory. This
    // happens before the loop and is not timed.
    auto cube = std::make_unique<unsigned char[]>(cube_bytes);
    for (auto _ : state) {
        auto copy = std::make_unique_for_overwrite<unsigned char[]>(cube_bytes);
        std::memcpy(copy.get(), cube.get(), cube_bytes);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cube_bytes));
}
BENCHMARK(copy_cube_baseline)->Name("copy_cube/baseline")->Unit(benchmark::kMillisecond);

}  // namespace
