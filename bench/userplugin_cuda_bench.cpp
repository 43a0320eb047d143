// The fast RGB display's kernel on the stand-in, with all its workers, against its CPU twin: 410 x 410 pixels of
// 101 bands, three windows of 20 bands, without normalisation. The GPU run ends with the result's stream drained.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <cuda_runtime.h>

#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/cuda/userplugin/fast_rgb_kernel.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>

#include "fast_rgb_cpu.hpp"

namespace {
constexpr std::uint64_t side = 410;
constexpr std::uint64_t bands = 101;
// Three pairs of first and last band, both ends included: 60 to 79 makes 20 bands. An index has to
// stay below bands, so 100 is the highest usable one.
const std::vector<unsigned int> windows = {60, 79, 30, 49, 0, 19};

// The value is not read; initialising it runs the lambda before main, so the provider is
// registered before a benchmark asks for CudaOptimized memory.
const bool set_up = [] {
    halvex::set_global_loglevel(halvex::common::level::warning);
    halvex::cuda::data::register_cuda_memory_provider();
    return true;
}();

template <typename T>
std::shared_ptr<halvex::data::GenericData<T>> buffer(std::uint64_t rows, std::uint64_t columns, std::uint64_t channels,
                                                     halvex::data::MemoryType type)
{
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = type;
    return halvex::data::GenericData<T>::create(rows, columns, channels, args);
}

// An empty list asks for the generated pattern. A given list needs at least length() entries, like
// the six in windows for the 3 x 2 table.
template <typename T>
void fill(halvex::data::GenericData<T>& item, const std::vector<T>& values)
{
    auto* out = static_cast<T*>(item.memory()->get_mutable());
    for (std::uint64_t i = 0; i < item.length(); ++i) {
        // The pattern depends on the index alone, so both runs see the same cube, with values from
        // 1000 to 9999: index 0 gives 1000, index 1 gives 1000 + 2761 = 3761.
        out[i] = values.empty() ? static_cast<T>(1000 + (i * 2654435761U) % 9000) : values[i];
    }
}

void BM_fast_rgb_gpu(benchmark::State& state)
{
    const auto cube = buffer<float>(side, side, bands, halvex::data::CudaOptimized);
    fill(*cube, {});
    const auto table = buffer<unsigned int>(3, 2, 1, halvex::data::CudaOptimized);
    fill(*table, windows);
    const auto rgb = buffer<unsigned char>(side, side, 3, halvex::data::CudaOptimized);
    for (auto _ : state) {
        halvex::cuda::userplugin::runFastRGBKernel(cube, rgb, table, false);
        // Work queued on a CUDA stream may still be running when the call returns; without this
        // wait the clock could stop before the image is done.
        cudaStreamSynchronize(rgb->get_cuda_stream());
    }
}

void BM_fast_rgb_cpu(benchmark::State& state)
{
    const auto cube = buffer<float>(side, side, bands, halvex::data::Host);
    fill(*cube, {});
    const auto rgb = buffer<unsigned char>(side, side, 3, halvex::data::Host);
    for (auto _ : state) {
        halvex::userplugin::fast_rgb_on_cpu(*cube, *rgb, windows.data(), false);
        benchmark::DoNotOptimize(rgb->memory()->get_const());
    }
}
}  // namespace

// Wall-clock time, because the calling thread's CPU time would miss work done elsewhere.
BENCHMARK(BM_fast_rgb_gpu)->Name("fast_rgb/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fast_rgb_cpu)->Name("fast_rgb/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
