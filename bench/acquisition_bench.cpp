// Frame averaging and a typical preprocessing directive against the same work done directly with OpenCV: the CPU
// mean of 2, 4 and 16 u16 frames against cv::accumulate into a double matrix plus convertTo, and a crop, resize,
// scale into a virtual u8 frame and a deletion against the same OpenCV calls.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <pugixml.hpp>

#include <halvex/computation/preprocessing/preprocessor.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_helper.hpp>

namespace {
using halvex::data::GenericData;
using halvex::data::MemoryFactory;

// Both directive benchmarks need a frame of at least 2016 x 1056 pixels, because their crop starts
// at (16, 32) and is 2000 x 1024. Smaller values here would push the crop outside the frame.
constexpr int rows = 1088;
constexpr int columns = 2048;

// Fills a one-channel frame with a repeatable ramp, so that a given seed yields the same pixels in
// both halves of a comparison.
std::shared_ptr<GenericData<unsigned short>> host_frame(unsigned short seed)
{
    auto frame = GenericData<unsigned short>::create(rows, columns, 1, MemoryFactory::FactoryArgs{});
    auto* values = static_cast<unsigned short*>(frame->memory()->get_mutable());
    for (std::uint64_t i = 0; i < std::uint64_t{rows} * columns; ++i) {
        // The modulo keeps values in 0 to 4095, which the directive's factor of 1/16 relies on to
        // fit u8. With seed 1, pixel 0 is 977 and pixel 101 is (3131 + 977) % 4096 = 12.
        values[i] = static_cast<unsigned short>((i * 31 + seed * 977) % 4096);
    }
    return frame;
}

std::vector<std::shared_ptr<GenericData<unsigned short>>> host_frames(int count)
{
    halvex::cuda::data::register_cuda_memory_provider();
    std::vector<std::shared_ptr<GenericData<unsigned short>>> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(host_frame(static_cast<unsigned short>(i)));
    }
    return frames;
}

void average_halvex(benchmark::State& state, int count)
{
    // Built ahead of the loop, so creating and filling the inputs is not timed.
    const auto frames = host_frames(count);
    for (auto _ : state) {
        auto mean = halvex::computation::GenericDataHelper<unsigned short>::math::average(frames);
        benchmark::DoNotOptimize(mean->memory()->get_const());
    }
}

void average_baseline(benchmark::State& state, int count)
{
    const auto frames = host_frames(count);
    for (auto _ : state) {
        // cv::accumulate adds to what the matrix holds, so each iteration needs a fresh zeroed
        // sum. Its allocation is timed, as is that of the mean.
        cv::Mat sum = cv::Mat::zeros(rows, columns, CV_64F);
        for (const auto& frame : frames) {
            cv::accumulate(frame->to_mat_const(), sum);
        }
        cv::Mat mean;
        // Divides and narrows in one pass, rounding to the nearest integer. Pixel 0 of four frames
        // holds 0, 977, 1954 and 2931: the sum 5862 times 0.25 is 1465.5, stored as 1466.
        sum.convertTo(mean, CV_16U, 1.0 / count);
        benchmark::DoNotOptimize(mean.data);
    }
}

// The crop is halved to 1000 x 512 while the view is 1024 wide, so the copy leaves 24 columns
// uncovered. Any change here must be repeated by hand in directive_baseline.
const char* directive_text = R"(<preprocessor>
    <virtual_frame id="view" datatype="uint8" width="1024" height="512"/>
    <copy_frame from_id="raw" to_id="view"><crop x_pos="16" y_pos="32" width="2000" height="1024"/>
        <resize width="1000" height="512"/><value_scale factor="0.0625"/></copy_frame>
    <delete_frame id="raw"/></preprocessor>)";

void directive_halvex(benchmark::State& state)
{
    halvex::cuda::data::register_cuda_memory_provider();
    pugi::xml_document document;
    document.load_string(directive_text);
    // Constructed once, so parsing the directive is not timed. The document is declared first and
    // therefore outlives the preprocessor, which matters because a pugixml node is only a handle
    // into its document.
    const halvex::computation::preprocessing::Preprocessor preprocessor(document.child("preprocessor"));
    const auto raw = host_frame(1);
    for (auto _ : state) {
        // The directive deletes "raw", so every iteration starts from a new map. The shared
        // pointer outside the loop keeps the pixels alive.
        halvex::computation::data_map map{{"raw", {raw}}};
        preprocessor.apply(map);
        benchmark::DoNotOptimize(map.size());
    }
}

void directive_baseline(benchmark::State& state)
{
    halvex::cuda::data::register_cuda_memory_provider();
    const auto raw = host_frame(1);
    for (auto _ : state) {
        cv::Mat view = cv::Mat::zeros(512, 1024, CV_8U);
        const cv::Mat source = raw->to_mat_const();
        cv::Mat resized;
        cv::resize(source(cv::Rect(16, 32, 2000, 1024)), resized, cv::Size(1000, 512), 0.0, 0.0, cv::INTER_LINEAR);
        cv::Mat target = view(cv::Rect(0, 0, 1000, 512));
        // The target is a header over the view's left 1000 columns. Its size and type already
        // match, so convertTo writes into the view instead of allocating; with a mismatch the view
        // would stay zero. A value of 977 becomes 61, and 4095 gives 255.94, which rounds up and
        // saturates to 255.
        resized.convertTo(target, CV_8U, 0.0625);
        benchmark::DoNotOptimize(view.data);
    }
}

// The initializer runs before main and registers the benchmarks as a side effect; the bool exists
// only to trigger it. Both halves of a pair share a prefix and differ in the suffix.
[[maybe_unused]] const bool registered = [] {
    for (const int count : {2, 4, 16}) {
        const std::string op = "average_u16_x" + std::to_string(count);
        benchmark::RegisterBenchmark((op + "/halvex").c_str(), average_halvex, count)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((op + "/baseline").c_str(), average_baseline, count)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("preprocess_directive/halvex", directive_halvex)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("preprocess_directive/baseline", directive_baseline)->Unit(benchmark::kMillisecond);
    return true;
}();
}  // namespace
