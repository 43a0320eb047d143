// The GPU operations on the stand-in beside the host code they replace, on 410 x 410 x 101 cubes: cube arithmetic,
// conversion, extraction, fill and normalisation against OpenCV (single-threaded), plain loops and memset, and the
// cost of one call on a single element against launching the kernel directly; colour maps and channel merging on a
// band (410 x 410) and a pan-sized image (2000 x 2000) against OpenCV's colouring and merging; per-pixel band-range
// statistics against cv::reduce, plain loops and std::nth_element. Each halvex run includes
// waiting for the output's stream. Run once with HALVEX_CUDA_WORKERS=0 (one thread runs every block) and once with the
// default workers.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>
#include <cuda_runtime.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/cuda/computation/colormap.hpp>
#include <halvex/cuda/computation/convert_to.hpp>
#include <halvex/cuda/computation/cube_math.hpp>
#include <halvex/cuda/computation/extract_channel.hpp>
#include <halvex/cuda/computation/merge_channels.hpp>
#include <halvex/cuda/computation/normalize.hpp>
#include <halvex/cuda/computation/range.hpp>
#include <halvex/cuda/computation/set_to.hpp>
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
// 410 x 410 x 101 = 16978100 values. The leading cast makes the whole product std::size_t.
constexpr std::size_t cube_elements = static_cast<std::size_t>(side) * side * bands;
constexpr std::size_t image_elements = static_cast<std::size_t>(side) * side;

// Arguments for device-backed memory. A null stream leaves the stream field at its default, so
// callers name one only when the buffer has to live on a particular stream.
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
        // The multiplication scatters the index and the remainder bounds it. With low 1 and spread
        // 1000, index 0 gives 1 and index 1 gives 1 + 20737779 % 1000 = 780.
        result[i] = static_cast<T>(low + (i * 2654435761u >> 7) % spread);
    }
    return result;
}

// Takes columns before rows, while create() takes rows first, so the two are swapped in the call
// below. The copy is unchecked: content must fit into columns x rows x channels.
template <typename T>
std::shared_ptr<GenericData<T>> gpu_buffer(int columns, int rows, int channels, const std::vector<T>& content,
                                           cudaStream_t stream = nullptr)
{
    auto item = GenericData<T>::create(rows, columns, channels, gpu_memory(stream));
    // Empty content skips the fill, which is how outputs are made whose first values do not
    // matter.
    if (!content.empty()) {
        std::copy(content.begin(), content.end(), static_cast<T*>(item->memory()->get_mutable()));
    }
    // Requests the device side before the timed loops begin, keeping the cost of this access out
    // of them.
    item->get_const_device_anonymous();
    return item;
}

/// The cube as one OpenCV matrix: a row of columns x bands values per image row.
template <typename T>
cv::Mat as_mat(std::vector<T>& content, int type)
{
    // A single-channel view of 410 rows by 41410 columns. It copies nothing, so the vector must
    // outlive the matrix. Bands need no channels of their own here because the operations work
    // element by element.
    return cv::Mat(side, side * bands, type, content.data());
}

// Source data for the benchmarks, the same in every run. The provider member is declared first, so
// registration and OpenCV's limit to one thread happen before the vectors are filled.
struct Inputs {
    bool provider = [] {
        halvex::cuda::data::register_cuda_memory_provider();
        cv::setNumThreads(1);
        return true;
    }();
    std::vector<float> cube = values<float>(cube_elements, 1, 1000);
    // Values run from 1 to 100; the lower bound of 1 keeps zero out of the divisions.
    std::vector<float> divisor = values<float>(cube_elements, 1, 100);
    std::vector<float> image = values<float>(image_elements, 1, 100);
    std::vector<unsigned short> cube16 = values<unsigned short>(cube_elements, 0, 4096);
    // Factors stay below 16 and cube16 below 4096, so the largest product is 15 x 4095 = 61425,
    // which a float holds exactly.
    std::vector<unsigned short> factor16 = values<unsigned short>(cube_elements, 0, 16);
};

Inputs& inputs()
{
    // Constructed on the first call and shared afterwards. Some benchmarks call this without using
    // the result, purely to have the setup done.
    static Inputs made;
    return made;
}

/// compute_math into a float cube of the second's size, waiting for the output's stream each time.
template <typename T>
void run_halvex(benchmark::State& state, const std::shared_ptr<GenericData<T>>& first,
                const std::shared_ptr<GenericData<T>>& second, MathType op)
{
    // The cube is the second operand and the modifier the first, and the baselines compute second
    // op first, such as cube / divisor. The modifier may be a full cube, a one-channel image or a
    // single element, which is what the benchmark names tell apart.
    const auto out = gpu_buffer<float>(side, side, bands, {});
    const cudaStream_t stream = out->get_cuda_stream();
    for (auto _ : state) {
        compute_math(first, second, out, op);
        // A launch may return before the kernel has finished, so the wait is needed for the
        // iteration to cover the computation itself.
        cudaStreamSynchronize(stream);
    }
}

void add_full_f32_halvex(benchmark::State& state)
{
    // The divisor cube serves as the first addend here; the order matters for subtract, divide and
    // power, not for add.
    run_halvex(state, gpu_buffer(side, side, bands, inputs().divisor), gpu_buffer(side, side, bands, inputs().cube),
               MathType::add);
}
// Wall time is used throughout for the GPU cases, because blocks may run on worker threads that
// the calling thread's CPU time leaves out.
BENCHMARK(add_full_f32_halvex)->Name("add_full_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void add_full_f32_baseline(benchmark::State& state)
{
    const cv::Mat second = as_mat(inputs().cube, CV_32F);
    const cv::Mat first = as_mat(inputs().divisor, CV_32F);
    // Allocated once with the right size and type, so OpenCV reuses it and the loop times the
    // arithmetic alone.
    cv::Mat out(second.size(), CV_32F);
    for (auto _ : state) {
        cv::add(second, first, out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(add_full_f32_baseline)->Name("add_full_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void divide_full_f32_halvex(benchmark::State& state)
{
    // Computes cube / divisor: the first argument is the denominator.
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
    // Both inputs are 16-bit while run_halvex makes a float output, so the operation includes the
    // conversion.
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
        // Both conversions sit inside the loop because the GPU call also starts from 16-bit data.
        // The two float matrices are allocated in the first pass and reused after that.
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
    // A 1 x 1 x 1 buffer holds the exponent, applied to every value of the cube: 4 would become
    // 4^1.5 = 8.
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
    // The single element 7 divides the whole cube, so this measures the scalar case of the same
    // operation as divide_full_f32.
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
        // A plain loop stands in for OpenCV here, with one float division per element as in the
        // operation it is compared with.
        for (std::size_t i = 0; i < cube_elements; ++i) {
            out[i] = second[i] / first;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(divide_scalar_f32_baseline)->Name("divide_scalar_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void subtract_spatial_f32_halvex(benchmark::State& state)
{
    // The modifier has one channel: each pixel's value is subtracted from all 101 bands of that
    // pixel.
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
        // The outer loop walks the pixels and the inner one the bands, so first[p] stays fixed for
        // 101 consecutive outputs and memory is read in order.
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

// Band-range statistics: one float per pixel over all 101 bands or a 50-band window, against cv::reduce of the cube
// as a matrix of one row of bands per pixel and against plain loops of the same arithmetic.

std::vector<std::uint32_t> band_window(std::uint32_t first, std::uint32_t count)
{
    // Lists consecutive band numbers beginning with first: band_window(25, 50) gives 25 to 74. A
    // count of 0 gives an empty list.
    std::vector<std::uint32_t> list(count);
    std::iota(list.begin(), list.end(), first);
    return list;
}

// Together with window_bands this selects bands 25 to 74, inside the cube's 0 to 100.
constexpr std::uint32_t window_first = 25;
constexpr std::uint32_t window_bands = 50;

// Times compute_range into a one-channel float image. The buffers and both lists are prepared
// once, so the loop holds the call and the wait for its stream.
template <typename T>
void range_halvex(benchmark::State& state, const std::vector<T>& content, std::uint32_t first, std::uint32_t count,
                  halvex::cuda::computation::RangeType type)
{
    const auto cube = gpu_buffer(side, side, bands, content);
    const auto out = gpu_buffer<float>(side, side, 1, {});
    const cudaStream_t stream = out->get_cuda_stream();
    const std::vector<std::uint32_t> list = band_window(first, count);
    // One entry for each of the cube's 101 bands, not for each listed band: 400, 405, up to 900.
    // They are passed for every range type, though among the baselines only the integral uses
    // them.
    std::vector<std::uint32_t> wavelengths(bands);
    for (std::uint32_t b = 0; b < bands; ++b) {
        wavelengths[b] = 400 + 5 * b;
    }
    for (auto _ : state) {
        halvex::cuda::computation::compute_range(cube, out, list, wavelengths, type);
        cudaStreamSynchronize(stream);
    }
}

/// The cube as a matrix of one row per pixel.
template <typename T>
cv::Mat as_pixel_rows(std::vector<T>& content, int type)
{
    // A view of 168100 rows by 101 columns without a copy. One row per pixel lets cv::reduce
    // collapse the bands and leave one value per pixel.
    return cv::Mat(static_cast<int>(image_elements), bands, type, content.data());
}

/// Runs `pixel(values of one pixel's listed bands, count)` for every pixel into a float image.
template <typename T, typename F>
void range_baseline(benchmark::State& state, const std::vector<T>& content, std::uint32_t first, std::uint32_t count,
                    F pixel)
{
    // Allocated once before the loop. The pixel function is a template parameter, so the compiler
    // can inline it into the loop over all pixels.
    std::vector<float> out(image_elements);
    for (auto _ : state) {
        for (std::size_t p = 0; p < image_elements; ++p) {
            // A pixel's bands are contiguous, so a window is just a pointer to its first band plus
            // a count. For pixel 2 and first band 25 the offset is 2 x 101 + 25 = 227.
            out[p] = pixel(&content[p * bands + first], count);
        }
        benchmark::ClobberMemory();
    }
}

void range_average_all_f32_halvex(benchmark::State& state)
{
    range_halvex(state, inputs().cube, 0, bands, halvex::cuda::computation::RangeType::average);
}
BENCHMARK(range_average_all_f32_halvex)
    ->Name("range_average_all_f32/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_average_all_f32_baseline(benchmark::State& state)
{
    const cv::Mat cube = as_pixel_rows(inputs().cube, CV_32F);
    cv::Mat out;
    for (auto _ : state) {
        // Dimension 1 reduces along the columns, giving a 168100 x 1 matrix: the same number of
        // results as the GPU's 410 x 410 image.
        cv::reduce(cube, out, 1, cv::REDUCE_AVG, CV_32F);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(range_average_all_f32_baseline)
    ->Name("range_average_all_f32/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_average_window_u16_halvex(benchmark::State& state)
{
    range_halvex(state, inputs().cube16, window_first, window_bands, halvex::cuda::computation::RangeType::average);
}
BENCHMARK(range_average_window_u16_halvex)
    ->Name("range_average_window_u16/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_average_window_u16_baseline(benchmark::State& state)
{
    // colRange excludes its end, so 25 to 75 selects bands 25 to 74. It makes a new header on the
    // same data, and the rows keep their stride of 101 values.
    const cv::Mat window = as_pixel_rows(inputs().cube16, CV_16U).colRange(window_first, window_first + window_bands);
    cv::Mat out;
    for (auto _ : state) {
        // The float result type keeps the fraction of the average, which a 16-bit result would
        // round away.
        cv::reduce(window, out, 1, cv::REDUCE_AVG, CV_32F);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(range_average_window_u16_baseline)
    ->Name("range_average_window_u16/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_sum_all_f32_halvex(benchmark::State& state)
{
    range_halvex(state, inputs().cube, 0, bands, halvex::cuda::computation::RangeType::sum);
}
BENCHMARK(range_sum_all_f32_halvex)->Name("range_sum_all_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void range_sum_all_f32_baseline(benchmark::State& state)
{
    range_baseline(state, inputs().cube, 0, bands, [](const float* v, std::uint32_t n) {
        // Starts from the first value, so at least one band is required; here there are 101. The
        // additions run strictly from left to right, which fixes the float rounding.
        float acc = v[0];
        for (std::uint32_t k = 1; k < n; ++k) {
            acc = acc + v[k];
        }
        return acc;
    });
}
BENCHMARK(range_sum_all_f32_baseline)->Name("range_sum_all_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void range_variance_window_f32_halvex(benchmark::State& state)
{
    range_halvex(state, inputs().cube, window_first, window_bands, halvex::cuda::computation::RangeType::variance);
}
BENCHMARK(range_variance_window_f32_halvex)
    ->Name("range_variance_window_f32/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_variance_window_f32_baseline(benchmark::State& state)
{
    range_baseline(state, inputs().cube, window_first, window_bands, [](const float* v, std::uint32_t n) {
        // First pass: the mean has to be known before the deviations can be summed.
        float sum = v[0];
        for (std::uint32_t k = 1; k < n; ++k) {
            sum = sum + v[k];
        }
        const float mean = sum / static_cast<float>(n);
        float squares = 0.0f;
        for (std::uint32_t k = 0; k < n; ++k) {
            const float d = mean - v[k];
            squares = std::fma(d, d, squares);
        }
        // Divides by n - 1, the sample variance, so at least two bands are needed. For 1, 2, 3 the
        // mean is 2, the squares sum to 2 and the result is 2 / 2 = 1.
        return squares / static_cast<float>(n - 1);
    });
}
BENCHMARK(range_variance_window_f32_baseline)
    ->Name("range_variance_window_f32/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_integral_all_u16_halvex(benchmark::State& state)
{
    range_halvex(state, inputs().cube16, 0, bands, halvex::cuda::computation::RangeType::integral);
}
BENCHMARK(range_integral_all_u16_halvex)
    ->Name("range_integral_all_u16/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_integral_all_u16_baseline(benchmark::State& state)
{
    // Converted to float once, outside the timed loop. The lambda indexes this list from 0, which
    // fits because the range starts at band 0.
    std::vector<float> wavelengths(bands);
    for (int b = 0; b < bands; ++b) {
        wavelengths[b] = static_cast<float>(400 + 5 * b);
    }
    range_baseline(state, inputs().cube16, 0, bands, [&](const unsigned short* v, std::uint32_t n) {
        // Trapezoidal rule: the loop starts at the second band and adds one strip per neighbouring
        // pair, so a single band would give 0.
        float acc = 0.0f;
        for (std::uint32_t k = 1; k < n; ++k) {
            const auto previous = static_cast<float>(v[k - 1]);
            // The height halfway between two neighbours, previous + (current - previous) / 2. For
            // 10 and 20 it is 15, and a wavelength step of 5 adds 75 to the sum.
            const float mid = std::fma(static_cast<float>(v[k]) - previous, 0.5f, previous);
            acc = std::fma(wavelengths[k] - wavelengths[k - 1], mid, acc);
        }
        return acc;
    });
}
BENCHMARK(range_integral_all_u16_baseline)
    ->Name("range_integral_all_u16/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

/// The median of one pixel's values by copying them and selecting the middle (the mean of the two middle values for
/// an even count).
template <typename T>
float median_by_selection(const T* v, std::uint32_t n, std::vector<T>& scratch)
{
    // Works on a copy, because nth_element reorders its range and the input must be unchanged for
    // the next iteration. assign reuses the capacity scratch already has.
    scratch.assign(v, v + n);
    // For 101 values this is index 50, the true middle. For 50 values it is index 25, the upper of
    // the two middle ones. The count must not be 0, as the element is dereferenced below.
    const auto middle = scratch.begin() + n / 2;
    std::nth_element(scratch.begin(), middle, scratch.end());
    if (n % 2 == 1) {
        return static_cast<float>(*middle);
    }
    // After nth_element nothing before the middle is greater than it, so the largest of those is
    // the lower middle value. For 4, 1, 3, 2 the middle is 3 and the lower 2, giving 2.5.
    const T lower = *std::max_element(scratch.begin(), middle);
    // Each half is taken before adding, so the sum of the two values is never formed and cannot
    // overflow.
    return static_cast<float>(*middle) * 0.5f + static_cast<float>(lower) * 0.5f;
}

void range_median_all_f32_halvex(benchmark::State& state)
{
    // 101 bands is an odd count, so each result is one of the pixel's own values.
    range_halvex(state, inputs().cube, 0, bands, halvex::cuda::computation::RangeType::median);
}
BENCHMARK(range_median_all_f32_halvex)
    ->Name("range_median_all_f32/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_median_all_f32_baseline(benchmark::State& state)
{
    // Lives outside the pixel loop and is captured by reference, so after the first pixel the
    // selection no longer allocates.
    std::vector<float> scratch;
    range_baseline(state, inputs().cube, 0, bands,
                   [&](const float* v, std::uint32_t n) { return median_by_selection(v, n, scratch); });
}
BENCHMARK(range_median_all_f32_baseline)
    ->Name("range_median_all_f32/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_median_window_u16_halvex(benchmark::State& state)
{
    // 50 bands is an even count, so this case takes the path that averages the two middle values.
    range_halvex(state, inputs().cube16, window_first, window_bands, halvex::cuda::computation::RangeType::median);
}
BENCHMARK(range_median_window_u16_halvex)
    ->Name("range_median_window_u16/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void range_median_window_u16_baseline(benchmark::State& state)
{
    std::vector<unsigned short> scratch;
    range_baseline(state, inputs().cube16, window_first, window_bands,
                   [&](const unsigned short* v, std::uint32_t n) { return median_by_selection(v, n, scratch); });
}
BENCHMARK(range_median_window_u16_baseline)
    ->Name("range_median_window_u16/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

/// One element whose inputs were made on another stream: the call's dispatch, checks, device pointers and two waits
/// against the same waits and a direct launch.
struct SingleElement {
    // Declared ahead of the buffers because members are initialised in order, and first and second
    // are created on this stream.
    cudaStream_t other = [] {
        cudaStream_t s = nullptr;
        cudaStreamCreate(&s);
        return s;
    }();
    std::shared_ptr<GenericData<float>> first = gpu_buffer<float>(1, 1, 1, {2.0f}, other);
    std::shared_ptr<GenericData<float>> second = gpu_buffer<float>(1, 1, 1, {3.0f}, other);
    // No stream is passed, so the output does not share the one its inputs were made on, and its
    // own stream has to wait for theirs.
    std::shared_ptr<GenericData<float>> out = gpu_buffer<float>(1, 1, 1, {});
};

void add_single_element_other_stream_halvex(benchmark::State& state)
{
    // Called for its side effect: the memory provider has to be registered before SingleElement
    // makes its buffers.
    inputs();
    const SingleElement e;
    const cudaStream_t stream = e.out->get_cuda_stream();
    for (auto _ : state) {
        // With one element the arithmetic is negligible, so the time is nearly all overhead of the
        // call.
        compute_math(e.first, e.second, e.out, MathType::add);
        cudaStreamSynchronize(stream);
    }
}
// Reported in microseconds, since a single element takes far less time than a whole cube.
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
    // Device pointers are fetched once before the loop, so the baseline does not pay for the
    // lookups that the full call is measured with.
    const auto* first = static_cast<const float*>(e.first->memory()->get_const_device());
    const auto* second = static_cast<const float*>(e.second->memory()->get_const_device());
    auto* out = static_cast<float*>(e.out->memory()->get_mutable_device());
    for (auto _ : state) {
        // One wait per input, although both inputs share a stream. The second is kept so both
        // sides do the same waiting and the difference is left to dispatch, checks and pointer
        // access.
        MemoryCudaOptimized::wait_for_stream(stream, e.other);
        MemoryCudaOptimized::wait_for_stream(stream, e.other);
        // Launches the kernel for a single element directly, in the full shape where each output
        // has its own pair of inputs.
        kernels::launch_math(kernels::math_shape::full, kernels::math_op::add, first, second, out, dim3(1, 1, 1), 1,
                             stream);
        cudaStreamSynchronize(stream);
    }
}
BENCHMARK(add_single_element_other_stream_baseline)
    ->Name("add_single_element_other_stream/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Element-type conversion, channel extraction, fill and normalisation. Each halvex run includes making its output
// (where the operation makes one) and waiting for the output's stream.

/// The cube as one OpenCV matrix of 410 x 410 pixels with `bands` channels.
template <typename T>
cv::Mat as_pixels(std::vector<T>& content, int depth)
{
    // Here the bands are real OpenCV channels, which extractChannel and mixChannels need in order
    // to address them. It is a view, so the vector must outlive it, and depth must match T.
    return cv::Mat(side, side, CV_MAKETYPE(depth, bands), content.data());
}

// Shared by the device and host variants: memory decides where the source cube lives, factor is
// handed on to convertTo.
void convert_to_halvex(benchmark::State& state, float factor, halvex::data::MemoryType memory)
{
    const std::vector<unsigned short>& content = inputs().cube16;  // also installs the CUDA memory
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = memory;
    const auto cube = GenericData<unsigned short>::create(side, side, bands, args);
    std::copy(content.begin(), content.end(), static_cast<unsigned short*>(cube->memory()->get_mutable()));
    // Only device-backed memory has its device side requested in advance; the host variant skips
    // this.
    if (memory == halvex::data::CudaOptimized) {
        cube->get_const_device_anonymous();
    }
    for (auto _ : state) {
        // A new result is made and released in every iteration, so allocation is part of the
        // measured time.
        const auto result = halvex::cuda::computation::convertTo<float>(cube, factor);
        // The wait is tied to the memory type: the host case goes without a stream wait.
        if (memory == halvex::data::CudaOptimized) {
            cudaStreamSynchronize(result->get_cuda_stream());
        }
        // Keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(result.get());
    }
}

/// Like convertTo, the baseline makes a new matrix for every conversion.
void convert_to_baseline(benchmark::State& state, double factor)
{
    const cv::Mat cube = as_mat(inputs().cube16, CV_16U);
    for (auto _ : state) {
        // Declared inside the loop on purpose: a matrix kept between iterations would reuse its
        // memory and hide the allocation.
        cv::Mat out;
        cube.convertTo(out, CV_32F, factor);
        benchmark::DoNotOptimize(out.data);
    }
}

void convert_to_f32_halvex(benchmark::State& state)
{
    // A factor of 1 leaves the values as they are, so this is the pure type conversion.
    convert_to_halvex(state, 1.0f, halvex::data::CudaOptimized);
}
BENCHMARK(convert_to_f32_halvex)->Name("convert_to_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);
void convert_to_f32_baseline(benchmark::State& state)
{
    convert_to_baseline(state, 1.0);
}
BENCHMARK(convert_to_f32_baseline)->Name("convert_to_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void convert_to_f32_scaled_halvex(benchmark::State& state)
{
    // Scales 12-bit values to the range 0 to 1: 4095 becomes 1 and 0 stays 0.
    convert_to_halvex(state, 1.0f / 4095.0f, halvex::data::CudaOptimized);
}
BENCHMARK(convert_to_f32_scaled_halvex)
    ->Name("convert_to_f32_scaled/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
void convert_to_f32_scaled_baseline(benchmark::State& state)
{
    convert_to_baseline(state, 1.0 / 4095.0);
}
BENCHMARK(convert_to_f32_scaled_baseline)
    ->Name("convert_to_f32_scaled/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void convert_to_f32_host_memory_halvex(benchmark::State& state)
{
    // The same conversion with the source in host memory, to be compared with the device-backed
    // case above.
    convert_to_halvex(state, 1.0f, halvex::data::Host);
}
BENCHMARK(convert_to_f32_host_memory_halvex)
    ->Name("convert_to_f32_host_memory/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
void convert_to_f32_host_memory_baseline(benchmark::State& state)
{
    // Does the same work as convert_to_f32/baseline; it is registered again so the host-memory
    // case has a partner of its own name.
    convert_to_baseline(state, 1.0);
}
BENCHMARK(convert_to_f32_host_memory_baseline)
    ->Name("convert_to_f32_host_memory/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void extract_channel_halvex(benchmark::State& state)
{
    // The cube is filled and frozen once; the loop only reads from it.
    const auto cube = gpu_buffer(side, side, bands, inputs().cube16)->freeze();
    for (auto _ : state) {
        // Picks band 50, the middle of 0 to 100. The returned buffer brings its own stream, which
        // is therefore asked for in each iteration.
        const auto band = halvex::cuda::computation::extractChannel(cube, 50, false);
        cudaStreamSynchronize(band->get_cuda_stream());
    }
}
BENCHMARK(extract_channel_halvex)->Name("extract_channel/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void extract_channel_baseline(benchmark::State& state)
{
    const cv::Mat cube = as_pixels(inputs().cube16, CV_16U);
    for (auto _ : state) {
        cv::Mat band;  // extractChannel makes a new buffer too
        // Steps through the interleaved pixels and takes one value out of every 101.
        cv::extractChannel(cube, band, 50);
        benchmark::DoNotOptimize(band.data);
    }
}
BENCHMARK(extract_channel_baseline)->Name("extract_channel/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void extract_three_channels_halvex(benchmark::State& state)
{
    const auto cube = gpu_buffer(side, side, bands, inputs().cube16)->freeze();
    const auto out = gpu_buffer<unsigned short>(side, side, 3, {});
    const cudaStream_t stream = out->get_cuda_stream();
    for (auto _ : state) {
        // The order of the list is the order of the output channels: band 70 goes to channel 0, 50
        // to channel 1 and 20 to channel 2, as in the baseline's pairs.
        halvex::cuda::computation::extractChannels(cube, out, {70, 50, 20});
        cudaStreamSynchronize(stream);
    }
}
BENCHMARK(extract_three_channels_halvex)
    ->Name("extract_three_channels/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void extract_three_channels_baseline(benchmark::State& state)
{
    const cv::Mat cube = as_pixels(inputs().cube16, CV_16U);
    // mixChannels does not allocate its destination, so the three-channel matrix has to exist with
    // the right size beforehand.
    cv::Mat out(side, side, CV_16UC3);
    // Source and destination channels in pairs: 70 to 0, 50 to 1, 20 to 2. The last argument of
    // mixChannels counts the pairs, hence 3.
    const int from_to[] = {70, 0, 50, 1, 20, 2};
    for (auto _ : state) {
        cv::mixChannels(&cube, 1, &out, 1, from_to, 3);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(extract_three_channels_baseline)
    ->Name("extract_three_channels/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void set_to_halvex(benchmark::State& state)
{
    const auto cube = gpu_buffer<float>(side, side, bands, {});
    const cudaStream_t stream = cube->get_cuda_stream();
    for (auto _ : state) {
        // Fills the whole cube in place. Writing the same value each time makes all iterations
        // equal work.
        halvex::cuda::computation::setTo(cube, 0);
        cudaStreamSynchronize(stream);
    }
}
BENCHMARK(set_to_halvex)->Name("set_to/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void set_to_baseline(benchmark::State& state)
{
    std::vector<float> cube(cube_elements);
    for (auto _ : state) {
        // Clearing bytes is a valid fill because 0.0f is all zero bits. Any other float value
        // would need a loop over elements.
        std::memset(cube.data(), 0, cube.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(set_to_baseline)->Name("set_to/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void normalize_scaled_band_halvex(benchmark::State& state)
{
    // A copy of the first 168100 cube values, because the operation overwrites its input and the
    // shared cube must stay as it is.
    std::vector<unsigned short> band(inputs().cube16.begin(), inputs().cube16.begin() + image_elements);
    const auto image = gpu_buffer(side, side, 1, band);
    const cudaStream_t stream = image->get_cuda_stream();
    for (auto _ : state) {
        // Runs in place, so each iteration after the first starts from an already normalised
        // image. The baseline feeds its result back in the same way.
        halvex::cuda::computation::normalizeInPlaceScaled(image, 127.5f, -1.0f, 255.0f);
        cudaStreamSynchronize(stream);
    }
}
BENCHMARK(normalize_scaled_band_halvex)
    ->Name("normalize_scaled_band/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void normalize_scaled_band_baseline(benchmark::State& state)
{
    std::vector<unsigned short> band(inputs().cube16.begin(), inputs().cube16.begin() + image_elements);
    cv::Mat image(side, side, CV_16U, band.data());
    for (auto _ : state) {
        // The mean is taken anew in each pass. With a mean of 2040 the factor is 127.5 / 2040 =
        // 0.0625, so 4095 scales to about 255.9, rounds to 256 and is capped at 255 below.
        const double mean = cv::mean(image)[0];
        // Source and destination have the same size and type, so OpenCV writes back into the
        // band's own memory.
        image.convertTo(image, CV_16U, 127.5 / mean);
        cv::min(image, 255.0, image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(normalize_scaled_band_baseline)
    ->Name("normalize_scaled_band/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Colour maps and channel merging: float images of state.range(0) x state.range(0) into 8-bit RGB, values 0 to 255
// coloured between the bounds 0 and 255.

/// A float image of side x side values in [0, 255), the same on every run.
std::vector<float> image_values(int image_side)
{
    std::vector<float> result(static_cast<std::size_t>(image_side) * image_side);
    for (std::size_t i = 0; i < result.size(); ++i) {
        // Dividing by 100 gives steps of 0.01 up to 254.99. Index 1 gives 20737779 % 25500 = 6279,
        // so 62.79.
        result[i] = static_cast<float>((i * 2654435761u >> 7) % 25500) / 100.0f;
    }
    return result;
}

void colormap_halvex(benchmark::State& state, halvex::cuda::computation::ColorMapType type)
{
    // Run for the setup alone: the provider must be registered before the buffers are made, and
    // the image itself does not come from the shared inputs.
    inputs();
    // Taken from Arg(): 410 for a band-sized image and 2000 for a large one, about 24 times as
    // many pixels.
    const int image_side = static_cast<int>(state.range(0));
    const auto image = gpu_buffer(image_side, image_side, 1, image_values(image_side));
    const auto rgb = gpu_buffer<unsigned char>(image_side, image_side, 3, {});
    const cudaStream_t stream = rgb->get_cuda_stream();
    for (auto _ : state) {
        // The bounds 0 and 255 enclose all generated values, so no pixel falls outside the map.
        halvex::cuda::computation::apply_colormap(image, rgb, 0.0f, 255.0f, type);
        cudaStreamSynchronize(stream);
    }
}

void colormap_jet_halvex(benchmark::State& state)
{
    colormap_halvex(state, halvex::cuda::computation::ColorMapType::jet);
}
BENCHMARK(colormap_jet_halvex)
    ->Name("colormap_jet/halvex")
    ->Arg(410)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

/// The image scaled to 8 bits as the map's bounds scale it, then coloured by `colour`.
void colormap_baseline(benchmark::State& state, void (*colour)(const cv::Mat& gray, cv::Mat& rgb))
{
    // No device buffer is made here, but inputs() also limits OpenCV to one thread, which the
    // comparison depends on.
    inputs();
    const int image_side = static_cast<int>(state.range(0));
    std::vector<float> values = image_values(image_side);
    const cv::Mat image(image_side, image_side, CV_32F, values.data());
    cv::Mat gray;
    cv::Mat rgb;
    for (auto _ : state) {
        // The general scaling to 8 bits is 255 / (upper - lower); with bounds 0 and 255 that is a
        // factor of 1 and an offset of 0. convertTo rounds, so 62.79 becomes 63.
        image.convertTo(gray, CV_8U, 1.0, 0.0);
        // Reached through a plain function pointer, which the callers' lambdas convert to because
        // they capture nothing. It is called once per image, so the indirection costs next to
        // nothing.
        colour(gray, rgb);
        benchmark::ClobberMemory();
    }
}

void colormap_jet_baseline(benchmark::State& state)
{
    // OpenCV looks each grey value up in a 256-entry table and writes the channels as BGR. The
    // channel order does not change the amount of work.
    colormap_baseline(state, [](const cv::Mat& gray, cv::Mat& rgb) { cv::applyColorMap(gray, rgb, cv::COLORMAP_JET); });
}
BENCHMARK(colormap_jet_baseline)
    ->Name("colormap_jet/baseline")
    ->Arg(410)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void colormap_gray_halvex(benchmark::State& state)
{
    colormap_halvex(state, halvex::cuda::computation::ColorMapType::gray);
}
BENCHMARK(colormap_gray_halvex)
    ->Name("colormap_gray/halvex")
    ->Arg(410)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void colormap_gray_baseline(benchmark::State& state)
{
    // Repeats the grey value in all three channels, which is the whole colouring for a grey map.
    colormap_baseline(state, [](const cv::Mat& gray, cv::Mat& rgb) { cv::cvtColor(gray, rgb, cv::COLOR_GRAY2BGR); });
}
BENCHMARK(colormap_gray_baseline)
    ->Name("colormap_gray/baseline")
    ->Arg(410)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void merge_channels_halvex(benchmark::State& state)
{
    inputs();
    const int image_side = static_cast<int>(state.range(0));
    // Three separate buffers with equal content, so the merge reads three distinct memory areas as
    // it would with different channels.
    const std::vector<std::shared_ptr<halvex::data::IGenericData>> channels{
        gpu_buffer(image_side, image_side, 1, image_values(image_side)),
        gpu_buffer(image_side, image_side, 1, image_values(image_side)),
        gpu_buffer(image_side, image_side, 1, image_values(image_side))};
    const auto rgb = gpu_buffer<unsigned char>(image_side, image_side, 3, {});
    const cudaStream_t stream = rgb->get_cuda_stream();
    for (auto _ : state) {
        // 255 corresponds to the upper limit that the baseline applies with cv::min before
        // converting to bytes.
        halvex::cuda::computation::mergeChannels(channels, rgb, 255.0f);
        cudaStreamSynchronize(stream);
    }
}
BENCHMARK(merge_channels_halvex)
    ->Name("merge_channels/halvex")
    ->Arg(410)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void merge_channels_baseline(benchmark::State& state)
{
    inputs();
    const int image_side = static_cast<int>(state.range(0));
    std::vector<float> values = image_values(image_side);
    // One image serves as all three sources, so this side reads the same memory three times while
    // writing separate intermediate matrices.
    const cv::Mat image(image_side, image_side, CV_32F, values.data());
    std::vector<cv::Mat> capped(3);
    std::vector<cv::Mat> bytes(3);
    cv::Mat rgb;
    for (auto _ : state) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Capping and converting are separate steps per channel. All generated values lie
            // below 255, so the cap alters nothing here, but its cost is part of the comparison.
            cv::min(image, 255.0, capped[c]);
            capped[c].convertTo(bytes[c], CV_8U);
        }
        // Interleaves the three byte planes into one three-channel image; the matrices keep their
        // memory between iterations.
        cv::merge(bytes, rgb);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(merge_channels_baseline)
    ->Name("merge_channels/baseline")
    ->Arg(410)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
