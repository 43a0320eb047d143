// The spectral classification on the stand-in beside the host code it replaces, on 410 x 410 x 101 cubes: the
// spectral-angle labelling of float and u16 cubes and the threshold of a float image against plain single-threaded
// loops of the same arithmetic, and the labelling with its clean-up against the loop followed by OpenCV's opening.
// Each halvex run includes waiting for the output's stream. Run once with HALVEX_CUDA_WORKERS=0 (one thread runs
// every block) and once with the default workers.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <cuda_runtime.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/cuda/computation/correlation.hpp>
#include <halvex/cuda/computation/threshold.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace {
using halvex::cuda::computation::compute_correlation;
using halvex::cuda::computation::compute_threshold;
using halvex::cuda::computation::CorrelationType;
using halvex::data::GenericData;

constexpr int side = 410;
constexpr int bands = 101;
// 410 x 410 = 168100. The cast comes first so the product is formed in std::size_t.
constexpr std::size_t pixels = static_cast<std::size_t>(side) * side;
// Both window ends are inclusive, so 20 to 69 makes 69 - 20 + 1 = 50 bands.
constexpr std::uint32_t first_band = 20;
constexpr std::uint32_t last_band = 69;  // a window of 50 bands
constexpr float threshold = 0.9f;
constexpr float match = 1.0f;
constexpr float nomatch = 0.0f;

std::shared_ptr<GenericData<std::uint8_t>> labels_buffer()
{
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    auto item = GenericData<std::uint8_t>::create(side, side, 1, args);
    // The device side is requested here, before any timed loop, so that whatever this access costs
    // stays out of the measurement.
    item->get_const_device_anonymous();
    return item;
}

// Makes a side x side buffer and fills it through its host pointer. The copy is unchecked, so
// content must not hold more than side x side x channels values.
template <typename T>
std::shared_ptr<GenericData<T>> gpu_buffer(int channels, const std::vector<T>& content)
{
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = halvex::data::CudaOptimized;
    auto item = GenericData<T>::create(side, side, channels, args);
    std::copy(content.begin(), content.end(), static_cast<T*>(item->memory()->get_mutable()));
    item->get_const_device_anonymous();
    return item;
}

/// Smooth spectra whose shape drifts from pixel to pixel, so that both labels occur.
template <typename T>
std::vector<T> cube(double scale)
{
    // Values are interleaved by pixel: band b of pixel p lies at p * bands + b, the layout the
    // host loop reads.
    std::vector<T> values(pixels * bands);
    for (std::size_t p = 0; p < pixels; ++p) {
        // Scatters the pixel number into one of 64 steps in [0, 1), the same on every run. Pixel 0
        // gets 0; pixel 1 gets 2654435761 >> 9 = 5184444, which modulo 64 is 60, so 0.9375.
        const double tilt = static_cast<double>((p * 2654435761u >> 9) % 64) / 64.0;
        for (std::size_t b = 0; b < bands; ++b) {
            const double x = static_cast<double>(b) / bands;
            // The bracket stays between 0.5 and 2.5. No spectrum can therefore have a mean of
            // zero, and a scale of 1000 fits into 16 bits.
            values[p * bands + b] = static_cast<T>(scale * (1.0 + 0.5 * std::sin(6.0 * x) + tilt * x));
        }
    }
    return values;
}

// Input data shared by the benchmarks. Members are initialised in declaration order: the provider
// registration and OpenCV's thread limit come first, and cube_f32 must precede the two vectors cut
// from it.
struct Inputs {
    bool provider = [] {
        halvex::cuda::data::register_cuda_memory_provider();
        cv::setNumThreads(1);
        return true;
    }();
    std::vector<float> cube_f32 = cube<float>(1.0);
    std::vector<std::uint16_t> cube_u16 = cube<std::uint16_t>(1000.0);
    std::vector<float> reference = std::vector<float>(cube_f32.begin(), cube_f32.begin() + bands);  // pixel 0
    // The first 168100 floats of the cube, which run through the bands of the leading pixels; it
    // is test data of image size, not one band.
    std::vector<float> image = std::vector<float>(cube_f32.begin(), cube_f32.begin() + pixels);
};

Inputs& inputs()
{
    // Built on the first call and then shared, so the cubes are computed once and the memory
    // provider is registered by that same call.
    static Inputs made;
    return made;
}

/// The labelling as a host loop: the same float arithmetic per pixel as the GPU's.
template <typename T>
void label_on_host(const std::vector<T>& in, const std::vector<float>& reference, std::vector<std::uint8_t>& out)
{
    constexpr float count = static_cast<float>(last_band - first_band + 1);
    // The reference is summed in double and rounded to float once, when the mean is formed.
    double reference_sum = 0.0;
    for (std::uint32_t b = first_band; b <= last_band; ++b) {
        reference_sum += reference[b];
    }
    const float reference_mean = static_cast<float>(reference_sum / count);
    std::vector<float> normalised(reference.size());
    float reference_squares = 0.0f;
    // Every band is divided by the window's mean, although later loops read only the window's
    // entries.
    for (std::size_t b = 0; b < reference.size(); ++b) {
        normalised[b] = reference[b] / reference_mean;
    }
    for (std::uint32_t b = first_band; b <= last_band; ++b) {
        reference_squares += normalised[b] * normalised[b];
    }
    const float reference_norm = std::sqrt(reference_squares);
    // The subtraction is done in double and rounded to float afterwards.
    const float limit = static_cast<float>(1.0 - static_cast<double>(threshold));
    for (std::size_t p = 0; p < pixels; ++p) {
        const T* spectrum = in.data() + p * bands;
        // Two passes per pixel are needed, because the second divides by the mean found in the
        // first.
        float sum = 0.0f;
        for (std::uint32_t b = first_band; b <= last_band; ++b) {
            sum += static_cast<float>(spectrum[b]);
        }
        const float mean = sum / count;
        float dot = 0.0f;
        float squares = 0.0f;
        for (std::uint32_t b = first_band; b <= last_band; ++b) {
            const float v = static_cast<float>(spectrum[b]) / mean;
            // std::fma rounds once per step, where a separate multiply and add would round twice
            // and could change the last bits.
            dot = std::fma(normalised[b], v, dot);
            squares = std::fma(v, v, squares);
        }
        // Rounding can push the quotient slightly above 1, where acos returns NaN and a perfect
        // match would be labelled 0. The clamp prevents that.
        const float cosine = std::fmin(std::fmax(dot / (std::sqrt(squares) * reference_norm), -1.0f), 1.0f);
        // A smaller angle means a better match. Pixel 0 is the reference itself, so its angle is
        // about 0 and its label 1.
        out[p] = std::acos(cosine) <= limit ? 1 : 0;
    }
}

// Times compute_correlation on buffers made once up front. The output's stream is synchronised in
// each iteration, since a CUDA launch may return before the work is finished.
template <typename T>
void correlate_halvex(benchmark::State& state, const std::vector<T>& content, std::uint32_t min_result_size)
{
    const auto in = gpu_buffer(bands, content);
    const auto out = labels_buffer();
    const cudaStream_t stream = out->get_cuda_stream();
    for (auto _ : state) {
        compute_correlation(in, out, inputs().reference, CorrelationType::SpectralAngle, match, nomatch, threshold,
                            first_band, last_band, min_result_size);
        cudaStreamSynchronize(stream);
    }
}

template <typename T>
void correlate_baseline(benchmark::State& state, const std::vector<T>& content)
{
    std::vector<std::uint8_t> out(pixels);
    for (auto _ : state) {
        label_on_host(content, inputs().reference, out);
        // Makes the compiler treat the labels as read, so the loop's writes are not optimised
        // away.
        benchmark::ClobberMemory();
    }
}

void correlation_f32_to_u8_halvex(benchmark::State& state)
{
    // The final 0 asks for labels without clean-up, matching a baseline that only labels.
    correlate_halvex(state, inputs().cube_f32, 0);
}
// Wall time is reported because blocks may run on worker threads, whose work the calling thread's
// CPU time would miss.
BENCHMARK(correlation_f32_to_u8_halvex)
    ->Name("correlation_f32_to_u8/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void correlation_f32_to_u8_baseline(benchmark::State& state)
{
    correlate_baseline(state, inputs().cube_f32);
}
BENCHMARK(correlation_f32_to_u8_baseline)
    ->Name("correlation_f32_to_u8/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void correlation_u16_to_u8_halvex(benchmark::State& state)
{
    correlate_halvex(state, inputs().cube_u16, 0);
}
BENCHMARK(correlation_u16_to_u8_halvex)
    ->Name("correlation_u16_to_u8/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void correlation_u16_to_u8_baseline(benchmark::State& state)
{
    // The same loop converts each u16 value to float as it reads it, so the conversion is part of
    // the baseline's time.
    correlate_baseline(state, inputs().cube_u16);
}
BENCHMARK(correlation_u16_to_u8_baseline)
    ->Name("correlation_u16_to_u8/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// For information: the stand-in's morphology is a plain loop per pixel, far behind OpenCV's.
void correlation_clean_5_f32_to_u8_halvex(benchmark::State& state)
{
    correlate_halvex(state, inputs().cube_f32, 5);
}
BENCHMARK(correlation_clean_5_f32_to_u8_halvex)
    ->Name("correlation_clean_5_f32_to_u8/halvex")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void correlation_clean_5_f32_to_u8_baseline(benchmark::State& state)
{
    std::vector<std::uint8_t> labels(pixels);
    // A 5 x 5 square anchored at its centre (2, 2). Opening erodes and then dilates, so a labelled
    // region survives only where the whole square fits inside it.
    const cv::Mat square = cv::Mat::ones(5, 5, CV_8U);
    cv::Mat out;
    for (auto _ : state) {
        label_on_host(inputs().cube_f32, inputs().reference, labels);
        // The matrix header wraps the label vector without copying; the opened image goes to a
        // separate matrix, and the labels are rewritten in the next iteration.
        cv::morphologyEx(cv::Mat(side, side, CV_8U, labels.data()), out, cv::MORPH_OPEN, square, cv::Point(2, 2), 1,
                         cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(correlation_clean_5_f32_to_u8_baseline)
    ->Name("correlation_clean_5_f32_to_u8/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void threshold_f32_halvex(benchmark::State& state)
{
    const auto in = gpu_buffer(1, inputs().image);
    // The zero-filled vector is there to give the output its size and initial content.
    const auto out = gpu_buffer(1, std::vector<float>(pixels));
    const cudaStream_t stream = out->get_cuda_stream();
    for (auto _ : state) {
        compute_threshold(in, out, 1.2, 0.8, true);
        cudaStreamSynchronize(stream);
    }
}
BENCHMARK(threshold_f32_halvex)->Name("threshold_f32/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void threshold_f32_baseline(benchmark::State& state)
{
    const std::vector<float>& in = inputs().image;
    std::vector<float> out(pixels);
    const float limit = 1.2f;
    const float defaultto = 0.8f;
    for (auto _ : state) {
        for (std::size_t i = 0; i < pixels; ++i) {
            // Values below 1.2 are kept and the rest become 0.8: 1.0 stays, 1.5 turns into 0.8. A
            // value equal to the limit is replaced as well.
            out[i] = in[i] < limit ? in[i] : defaultto;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(threshold_f32_baseline)->Name("threshold_f32/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
