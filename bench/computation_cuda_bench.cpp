// The GPU operations on the stand-in beside the host code they replace, on 410 x 410 x 101 cubes: cube arithmetic
// against OpenCV (single-threaded) and plain loops, and the cost of one call on a single element against launching
// the kernel directly. Each halvex run includes waiting for the output's stream. Run once with HALVEX_CUDA_WORKERS=0
// (one thread runs every block) and once with the default workers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <cuda_runtime.h>
#include <opencv2/core.hpp>

#include <halvex/cuda/computation/cube_math.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "kernels/cube_math.hpp"

namespace {
using halvex::cuda::computation::compute_math;
using halvex::cuda::computation::MathType;
using halvex::data::GenericData;

constexpr int side = 410;
constexpr int bands = 101;
constexpr std::size_t cube_elements = static_cast<std::size_t>(side) * side * bands;
constexpr std::size_t image_elements = static_cast<std::size_t>(side) * side;

halvex::data::MemoryFactory::FactoryArgs gpu_memory(cudaStream_t stream = nullptr)
{
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    if (stream != nullptr) {
        args.stream = stream;
    }
    return args;
}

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
std::shared_ptr<GenericData<T>> gpu_buffer(int columns, int rows, int channels, const std::vector<T>& content,
                                           cudaStream_t stream = nullptr)
{
    auto item = GenericData<T>::create(rows, columns, channels, gpu_memory(stream));
    if (!content.empty()) {
        std::copy(content.begin(), content.end(), static_cast<T*>(item->memory()->get_mutable()));
    }
    item->get_const_device_anonymous();
    return item;
}

/// The cube as one OpenCV matrix: a row of columns x bands values per image row.
template <typename T>
cv::Mat as_mat(std::vector<T>& content, int type)
{
    return cv::Mat(side, side * bands, type, content.data());
}

struct Inputs {
    bool provider = [] {
        halvex::cuda::data::register_cuda_memory_provider();
        cv::setNumThreads(1);
        return true;
    }();
    std::vector<float> cube = values<float>(cube_elements, 1, 1000);
    std::vector<float> divisor = values<float>(cube_elements, 1, 100);
    std::vector<float> image = values<float>(image_elements, 1, 100);
    std::vector<unsigned short> cube16 = values<unsigned short>(cube_elements, 0, 4096);
    std::vector<unsigned short> factor16 = values<unsigned short>(cube_elements, 0, 16);
};

Inputs& inputs()
{
    static Inputs made;
    return made;
}

/// compute_math into a float cube of the second's size, waiting for the output's stream each time.
template <typename T>
void run_halvex(benchmark::State& state, const std::shared_ptr<GenericData<T>>& first,
                const std::shared_ptr<GenericData<T>>& second, MathType op)
{
    const auto out = gpu_buffer<float>(side, side, bands, {});
    const cudaStream_t stream = out->get_cuda_stream();
    for (auto _ : state) {
        compute_math(first, second, out, op);
        cudaStreamSynchronize(stream);
    }
}

void add_full_f32_halvex(benchmark::State& state)
{
    run_halvex(state, gpu_buffer(side, side, bands, inputs().divisor), gpu_buffer(side, side, bands, inputs().cube),
               MathType::add);
}
BENCHMARK(add_full_f32_halvex)->Name("add_full_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void add_full_f32_baseline(benchmark::State& state)
{
    const cv::Mat second = as_mat(inputs().cube, CV_32F);
    const cv::Mat first = as_mat(inputs().divisor, CV_32F);
    cv::Mat out(second.size(), CV_32F);
    for (auto _ : state) {
        cv::add(second, first, out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(add_full_f32_baseline)->Name("add_full_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void divide_full_f32_halvex(benchmark::State& state)
{
    run_halvex(state, gpu_buffer(side, side, bands, inputs().divisor), gpu_buffer(side, side, bands, inputs().cube),
               MathType::divide);
}
BENCHMARK(divide_full_f32_halvex)->Name("divide_full_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void divide_full_f32_baseline(benchmark::State& state)
{
    const cv::Mat second = as_mat(inputs().cube, CV_32F);
    const cv::Mat first = as_mat(inputs().divisor, CV_32F);
    cv::Mat out(second.size(), CV_32F);
    for (auto _ : state) {
        cv::divide(second, first, out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(divide_full_f32_baseline)->Name("divide_full_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void multiply_full_u16_to_f32_halvex(benchmark::State& state)
{
    run_halvex(state, gpu_buffer(side, side, bands, inputs().factor16), gpu_buffer(side, side, bands, inputs().cube16),
               MathType::multiply);
}
BENCHMARK(multiply_full_u16_to_f32_halvex)
    ->Name("multiply_full_u16_to_f32/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void multiply_full_u16_to_f32_baseline(benchmark::State& state)
{
    const cv::Mat second = as_mat(inputs().cube16, CV_16U);
    const cv::Mat first = as_mat(inputs().factor16, CV_16U);
    cv::Mat second_f;
    cv::Mat first_f;
    cv::Mat out(second.size(), CV_32F);
    for (auto _ : state) {
        second.convertTo(second_f, CV_32F);
        first.convertTo(first_f, CV_32F);
        cv::multiply(second_f, first_f, out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(multiply_full_u16_to_f32_baseline)
    ->Name("multiply_full_u16_to_f32/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void power_scalar_f32_halvex(benchmark::State& state)
{
    run_halvex(state, gpu_buffer<float>(1, 1, 1, {1.5f}), gpu_buffer(side, side, bands, inputs().cube),
               MathType::power);
}
BENCHMARK(power_scalar_f32_halvex)->Name("power_scalar_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void power_scalar_f32_baseline(benchmark::State& state)
{
    const cv::Mat second = as_mat(inputs().cube, CV_32F);
    cv::Mat out(second.size(), CV_32F);
    for (auto _ : state) {
        cv::pow(second, 1.5, out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(power_scalar_f32_baseline)->Name("power_scalar_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void divide_scalar_f32_halvex(benchmark::State& state)
{
    run_halvex(state, gpu_buffer<float>(1, 1, 1, {7.0f}), gpu_buffer(side, side, bands, inputs().cube),
               MathType::divide);
}
BENCHMARK(divide_scalar_f32_halvex)->Name("divide_scalar_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void divide_scalar_f32_baseline(benchmark::State& state)
{
    const std::vector<float>& second = inputs().cube;
    std::vector<float> out(cube_elements);
    const float first = 7.0f;
    for (auto _ : state) {
        for (std::size_t i = 0; i < cube_elements; ++i) {
            out[i] = second[i] / first;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(divide_scalar_f32_baseline)->Name("divide_scalar_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void subtract_spatial_f32_halvex(benchmark::State& state)
{
    run_halvex(state, gpu_buffer(side, side, 1, inputs().image), gpu_buffer(side, side, bands, inputs().cube),
               MathType::subtract);
}
BENCHMARK(subtract_spatial_f32_halvex)
    ->Name("subtract_spatial_f32/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void subtract_spatial_f32_baseline(benchmark::State& state)
{
    const std::vector<float>& second = inputs().cube;
    const std::vector<float>& first = inputs().image;
    std::vector<float> out(cube_elements);
    for (auto _ : state) {
        for (std::size_t p = 0; p < image_elements; ++p) {
            for (std::size_t c = 0; c < bands; ++c) {
                out[p * bands + c] = second[p * bands + c] - first[p];
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(subtract_spatial_f32_baseline)
    ->Name("subtract_spatial_f32/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

/// One element whose inputs were made on another stream: the call's dispatch, checks, device pointers and two waits
/// against the same waits and a direct launch.
struct SingleElement {
    cudaStream_t other = [] {
        cudaStream_t s = nullptr;
        cudaStreamCreate(&s);
        return s;
    }();
    std::shared_ptr<GenericData<float>> first = gpu_buffer<float>(1, 1, 1, {2.0f}, other);
    std::shared_ptr<GenericData<float>> second = gpu_buffer<float>(1, 1, 1, {3.0f}, other);
    std::shared_ptr<GenericData<float>> out = gpu_buffer<float>(1, 1, 1, {});
};

void add_single_element_other_stream_halvex(benchmark::State& state)
{
    inputs();
    const SingleElement e;
    const cudaStream_t stream = e.out->get_cuda_stream();
    for (auto _ : state) {
        compute_math(e.first, e.second, e.out, MathType::add);
        cudaStreamSynchronize(stream);
    }
}
BENCHMARK(add_single_element_other_stream_halvex)
    ->Name("add_single_element_other_stream/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void add_single_element_other_stream_baseline(benchmark::State& state)
{
    namespace kernels = halvex::cuda::computation::kernels;
    using halvex::cuda::data::MemoryCudaOptimized;
    inputs();
    const SingleElement e;
    const cudaStream_t stream = e.out->get_cuda_stream();
    const auto* first = static_cast<const float*>(e.first->memory()->get_const_device());
    const auto* second = static_cast<const float*>(e.second->memory()->get_const_device());
    auto* out = static_cast<float*>(e.out->memory()->get_mutable_device());
    for (auto _ : state) {
        MemoryCudaOptimized::wait_for_stream(stream, e.other);
        MemoryCudaOptimized::wait_for_stream(stream, e.other);
        kernels::launch_math(kernels::math_shape::full, kernels::math_op::add, first, second, out, dim3(1, 1, 1), 1,
                             stream);
        cudaStreamSynchronize(stream);
    }
}
BENCHMARK(add_single_element_other_stream_baseline)
    ->Name("add_single_element_other_stream/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
