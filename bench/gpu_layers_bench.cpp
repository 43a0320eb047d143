// The NPP and sort stand-ins beside their host equivalents: NPP mean and morphology on a 2048 x 1536 frame against
// OpenCV, the device radix sort of 4M floats against std::sort. Each halvex run includes waiting for the stream.
#include <npp.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex_cuda/radix_sort.hpp>

namespace {

constexpr int width = 2048;
constexpr int height = 1536;
constexpr NppiSize frame{width, height};

// The fixed seed gives the device and the host runs the same image. About a quarter of the pixels
// are 0 and the rest 255, so the mean lies near 191.
std::vector<Npp8u> labels()
{
    std::vector<Npp8u> image(static_cast<std::size_t>(width) * height);
    std::mt19937 random(5);
    for (auto& v : image) {
        v = random() % 4 == 0 ? 0 : 255;
    }
    return image;
}

// Returns device memory that the caller owns and has to release with cudaFree. The host vector may
// be a temporary, as the copy from its pageable memory has left it by the time cudaMemcpy returns.
template <class T>
T* device_copy(const std::vector<T>& host)
{
    T* device = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&device), host.size() * sizeof(T));
    cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
    return device;
}

NppStreamContext context()
{
    NppStreamContext ctx{};
    // The null handle is the default stream, the same one the loops wait for with
    // cudaStreamSynchronize(nullptr). Changing one without the other would make the wait miss the
    // measured work.
    ctx.hStream = nullptr;
    return ctx;
}

void mean_2048x1536_halvex(benchmark::State& state)
{
    Npp8u* image = device_copy(labels());
    std::size_t bytes = 0;
    // The scratch size depends on the frame, so it is queried before the allocation. All buffers
    // are made outside the loop to keep allocation out of the timing.
    nppiMeanGetBufferHostSize_8u_C1R_Ctx(frame, &bytes, context());
    Npp8u* scratch = nullptr;
    Npp64f* mean = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&scratch), bytes);
    cudaMalloc(reinterpret_cast<void**>(&mean), sizeof(Npp64f));
    for (auto _ : state) {
        // The rows are packed without padding, so the line step in bytes equals the width. The
        // mean is written to device memory and is not copied back.
        nppiMean_8u_C1R_Ctx(image, width, frame, scratch, mean, context());
        // Without this wait the loop could time little more than handing the work to the stream.
        cudaStreamSynchronize(nullptr);
    }
    cudaFree(image);
    cudaFree(scratch);
    cudaFree(mean);
}
// Wall-clock time is used because work on the device does not show in the CPU time of this thread.
BENCHMARK(mean_2048x1536_halvex)->Name("mean_2048x1536/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void mean_2048x1536_baseline(benchmark::State& state)
{
    auto host = labels();
    // The matrix only wraps the vector's memory, so host has to outlive it.
    const cv::Mat image(height, width, CV_8UC1, host.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::mean(image));
    }
}
BENCHMARK(mean_2048x1536_baseline)->Name("mean_2048x1536/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

void open_3x3_2048x1536_halvex(benchmark::State& state)
{
    Npp8u* src = device_copy(labels());
    Npp8u* dst = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&dst), static_cast<std::size_t>(width) * height);
    // Nine non-zero bytes form a full 3 x 3 mask, the counterpart of the MORPH_RECT kernel in the
    // baseline.
    Npp8u* mask = device_copy(std::vector<Npp8u>(9, 255));
    int bytes = 0;
    nppiMorphGetBufferSize_8u_C1R(frame, &bytes);
    Npp8u* scratch = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&scratch), static_cast<std::size_t>(bytes));
    for (auto _ : state) {
        // The region is the whole frame at offset {0, 0}, so neighbours outside the image come
        // from replicated edge pixels. The anchor {1, 1} is the mask's centre.
        nppiMorphOpenBorder_8u_C1R_Ctx(src, width, frame, {0, 0}, dst, width, frame, mask, {3, 3}, {1, 1}, scratch,
                                       NPP_BORDER_REPLICATE, context());
        cudaStreamSynchronize(nullptr);
    }
    cudaFree(src);
    cudaFree(dst);
    cudaFree(mask);
    cudaFree(scratch);
}
BENCHMARK(open_3x3_2048x1536_halvex)->Name("open_3x3_2048x1536/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void open_3x3_2048x1536_baseline(benchmark::State& state)
{
    auto host = labels();
    const cv::Mat src(height, width, CV_8UC1, host.data());
    cv::Mat dst;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    for (auto _ : state) {
        // Anchor, border mode and the single iteration match the device call; a change to one side
        // has to be made on the other too.
        cv::morphologyEx(src, dst, cv::MORPH_OPEN, kernel, cv::Point(1, 1), 1, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(open_3x3_2048x1536_baseline)
    ->Name("open_3x3_2048x1536/baseline")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 4 * 1,048,576 = 4,194,304 keys, which is 16 MiB of floats.
constexpr int sort_n = 4 << 20;

std::vector<float> sort_keys()
{
    std::vector<float> keys(sort_n);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-1e6f, 1e6f);
    for (auto& k : keys) {
        k = value(random);
    }
    return keys;
}

void sort_4m_floats_halvex(benchmark::State& state)
{
    float* in = device_copy(sort_keys());
    float* out = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&out), sort_n * sizeof(float));
    std::size_t bytes = 0;
    // Called with null scratch to obtain the size in bytes; this has to come before the scratch
    // allocation and the sorting calls.
    halvex_cuda::radix_sort_keys(nullptr, bytes, in, out, sort_n, 0, 32, nullptr);
    void* scratch = nullptr;
    cudaMalloc(&scratch, bytes);
    for (auto _ : state) {
        // Each iteration sorts from the same input without reloading it, so the comparison relies
        // on the sort leaving `in` unchanged.
        halvex_cuda::radix_sort_keys(scratch, bytes, in, out, sort_n, 0, 32, nullptr);
        cudaStreamSynchronize(nullptr);
    }
    cudaFree(in);
    cudaFree(out);
    cudaFree(scratch);
}
BENCHMARK(sort_4m_floats_halvex)->Name("sort_4m_floats/halvex")->UseRealTime()->Unit(benchmark::kMillisecond);

void sort_4m_floats_baseline(benchmark::State& state)
{
    const auto keys = sort_keys();
    std::vector<float> work(keys.size());
    for (auto _ : state) {
        // The refill is kept out of the timing. Without it, every iteration after the first would
        // sort keys that are already in order.
        state.PauseTiming();
        work = keys;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(sort_4m_floats_baseline)->Name("sort_4m_floats/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
