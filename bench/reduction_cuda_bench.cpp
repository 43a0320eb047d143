// The whole-buffer reductions on the stand-in beside the host code they replace, on the 410 x 410 x 101 float and
// u16 cubes: the median against sorting a copy (std::sort, and std::nth_element for information), sum and mean
// against OpenCV's, and the count of one value against OpenCV's compare and countNonZero (single-threaded). Each
// halvex run includes waiting for the output's stream. Run once with HALVEX_CUDA_WORKERS=0 (one thread runs every
// block) and once with the default workers. The sum, mean and count run barrier kernels, which the stand-in runs
// with one fiber per thread: their figures say nothing about a device.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <cuda_runtime.h>
#include <opencv2/core.hpp>

#include <halvex/cuda/computation/accumulate.hpp>
#include <halvex/cuda/computation/count.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace {
using halvex::cuda::computation::AccumulateType;
using halvex::data::GenericData;

constexpr int side = 410;
constexpr int bands = 101;
constexpr std::size_t cube_elements = static_cast<std::size_t>(side) * side * bands;

/// Values in [low, low + spread), the same on every run.
template <typename T>
std::vector<T> values(std::size_t count, unsigned int low, unsigned int spread)
{
    std::vector<T> result(count);
    for (std::size_t i = 0; i < count; ++i) {
        result[i] = static_cast<T>(low + (i * 2654435761u >> 7) % spread);
    }
    return result;
}

template <typename T>
std::shared_ptr<GenericData<T>> gpu_buffer(int columns, int rows, int channels, const std::vector<T>& content)
{
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    auto item = GenericData<T>::create(rows, columns, channels, args);
    if (!content.empty()) {
        std::copy(content.begin(), content.end(), static_cast<T*>(item->memory()->get_mutable()));
    }
    item->get_const_device_anonymous();
    return item;
}

struct Inputs {
    bool provider = [] {
        halvex::cuda::data::register_cuda_memory_provider();
        cv::setNumThreads(1);
        return true;
    }();
    std::vector<float> cube = values<float>(cube_elements, 1, 100000);
    std::vector<unsigned short> cube16 = values<unsigned short>(cube_elements, 0, 4096);
};

Inputs& inputs()
{
    static Inputs made;
    return made;
}

/// The cube as one OpenCV matrix: a row of columns x bands values per image row.
template <typename T>
cv::Mat as_mat(std::vector<T>& content, int type)
{
    return cv::Mat(side, side * bands, type, content.data());
}

/// `reduce` from the cube into a one-element float buffer, waiting for the output's stream each time.
template <typename T>
void run_halvex(benchmark::State& state, const std::vector<T>& cube,
                const std::function<void(std::shared_ptr<GenericData<T>>, std::shared_ptr<GenericData<float>>)>& reduce)
{
    const auto in = gpu_buffer(side, side, bands, cube);
    const auto out = gpu_buffer<float>(1, 1, 1, {});
    const cudaStream_t stream = out->get_cuda_stream();
    for (auto _ : state) {
        reduce(in, out);
        cudaStreamSynchronize(stream);
    }
}

void accumulate_f32(benchmark::State& state, AccumulateType type)
{
    run_halvex<float>(state, inputs().cube,
                      [type](auto in, auto out) { halvex::cuda::computation::compute_accumulate(in, out, type); });
}

void median_f32_halvex(benchmark::State& state)
{
    accumulate_f32(state, AccumulateType::median);
}
BENCHMARK(median_f32_halvex)->Name("median_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(median_f32_halvex)->Name("median_f32_nth_element/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void median_f32_baseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<float> copy = inputs().cube;
        std::sort(copy.begin(), copy.end());
        const std::size_t n = copy.size();
        benchmark::DoNotOptimize(n % 2 == 1 ? copy[n / 2] : (copy[n / 2 - 1] + copy[n / 2]) * 0.5f);
    }
}
BENCHMARK(median_f32_baseline)->Name("median_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void median_f32_nth_element_baseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<float> copy = inputs().cube;
        const auto middle = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
        std::nth_element(copy.begin(), middle, copy.end());
        benchmark::DoNotOptimize(*middle);
    }
}
BENCHMARK(median_f32_nth_element_baseline)
    ->Name("median_f32_nth_element/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void sum_f32_halvex(benchmark::State& state)
{
    accumulate_f32(state, AccumulateType::sum);
}
BENCHMARK(sum_f32_halvex)->Name("sum_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void sum_f32_baseline(benchmark::State& state)
{
    const cv::Mat cube = as_mat(inputs().cube, CV_32F);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::sum(cube));
    }
}
BENCHMARK(sum_f32_baseline)->Name("sum_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void mean_f32_halvex(benchmark::State& state)
{
    accumulate_f32(state, AccumulateType::mean);
}
BENCHMARK(mean_f32_halvex)->Name("mean_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void mean_f32_baseline(benchmark::State& state)
{
    const cv::Mat cube = as_mat(inputs().cube, CV_32F);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::mean(cube));
    }
}
BENCHMARK(mean_f32_baseline)->Name("mean_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void count_u16_halvex(benchmark::State& state)
{
    run_halvex<unsigned short>(state, inputs().cube16,
                               [](auto in, auto out) { halvex::cuda::computation::apply_count(in, out, 1000.0f); });
}
BENCHMARK(count_u16_halvex)->Name("count_u16/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void count_u16_baseline(benchmark::State& state)
{
    const cv::Mat cube = as_mat(inputs().cube16, CV_16U);
    cv::Mat matches;
    for (auto _ : state) {
        cv::compare(cube, 1000.0, matches, cv::CMP_EQ);
        benchmark::DoNotOptimize(cv::countNonZero(matches));
    }
}
BENCHMARK(count_u16_baseline)->Name("count_u16/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
