// Pan-sharpening against its lower bound: each algorithm on a 410 x 410 x 106 u16 cube with a 1640 x 1640 16-bit pan
// at scale 0.5 (an 820 x 820 grid) beside cv::resize of the same cube to that grid, with every wavelength and with
// three; the blend of an 8-bit RGB view beside cv::resize plus cv::addWeighted.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm_factory.hpp>

namespace {

using halvex::data::GenericData;
using halvex::data::IGenericData;
using halvex::data::MemoryFactory;
using halvex::pansharpening::PanSharpeningAlgorithmFactory;
using Algorithm = PanSharpeningAlgorithmFactory::Algorithm;
using Interpolation = PanSharpeningAlgorithmFactory::InterpolationType;

constexpr int cube_side = 410;
constexpr int cube_channels = 106;
constexpr int pan_side = 1640;
constexpr double pan_scale = 0.5;
// Must stay equal to pan_side * pan_scale, 1640 * 0.5 = 820, or the baselines would resize to
// another grid than the one the sharpeners are asked for.
constexpr int grid_side = 820;

// Makes a square item of side x side pixels with repeatable, scattered values in [0, limit). limit
// must not exceed the range of T plus one: 65536 for 16 bits and 256 for 8 bits are the largest
// that fit.
template <typename T>
std::shared_ptr<const IGenericData> frozen(int side, int channels, int limit)
{
    auto item = GenericData<T>::create(static_cast<std::uint64_t>(side), static_cast<std::uint64_t>(side),
                                       static_cast<std::uint64_t>(channels), MemoryFactory::FactoryArgs{});
    auto* values = static_cast<T*>(item->memory()->get_mutable());
    const std::uint64_t count = item->length();
    for (std::uint64_t i = 0; i < count; ++i) {
        // The product is taken first, then the shift, then the remainder. Example with limit 4096:
        // i = 0 gives 0, and i = 1 gives 2654435761 >> 7 = 20737779, whose remainder is 3827. The
        // largest index here is below 18 million, so the 64-bit product does not overflow.
        values[i] = static_cast<T>((i * 2654435761ULL >> 7) % static_cast<std::uint64_t>(limit));
    }
    // Filling has to be finished by now, as callers get the item only as const.
    return item->freeze();
}

/// The inputs, made once; the outputs go to CUDA-optimised memory, as the library's init arranges.
struct Inputs {
    // Must stay the first member: members are initialised in the order of their declaration, so
    // the provider is registered before the first item below is created. The value itself only
    // gives the call a place to run.
    bool provider = [] {
        halvex::cuda::data::register_cuda_memory_provider();
        return true;
    }();
    std::shared_ptr<const IGenericData> cube = frozen<unsigned short>(cube_side, cube_channels, 4096);
    std::shared_ptr<const IGenericData> pan = frozen<unsigned short>(pan_side, 1, 65536);
    // frozen returns the untyped interface, while this member is held as the typed float item; the
    // cast yields null if the frozen item were of another type.
    std::shared_ptr<const GenericData<const float>> ratio = std::dynamic_pointer_cast<const GenericData<const float>>(
        frozen<float>(pan_side, 1, 20000));
    std::shared_ptr<const IGenericData> view = frozen<unsigned char>(cube_side, 3, 256);
    std::shared_ptr<const IGenericData> pan8 = frozen<unsigned char>(pan_side, 1, 256);
    // One entry per channel, from 450 to 450 + 5 * 105 = 975. The three selected wavelengths are
    // in the list: 500 at index 10, 700 at 50 and 900 at 90.
    std::vector<std::uint32_t> wavelengths = [] {
        std::vector<std::uint32_t> list(cube_channels);
        for (int i = 0; i < cube_channels; ++i) {
            list[static_cast<std::size_t>(i)] = 450 + 5 * static_cast<std::uint32_t>(i);
        }
        return list;
    }();
};

const Inputs& inputs()
{
    // Made on the first call, which each benchmark does before its loop, so filling the items is
    // not timed.
    static const Inputs made;
    return made;
}

void sharpen_cube(benchmark::State& state, Algorithm algorithm, const char* selection)
{
    const auto& in = inputs();
    // The algorithm object is made once outside the loop; only the sharpening and the making and
    // release of its result are timed. The ratio item is passed whichever algorithm runs.
    const auto sharpener = PanSharpeningAlgorithmFactory::generate(algorithm, Interpolation::Linear);
    for (auto _ : state) {
        auto result = sharpener->sharp_and_select(in.wavelengths, selection, in.cube.get(), in.pan.get(),
                                                  in.ratio.get(), pan_scale, 1, false, 0.0);
        benchmark::DoNotOptimize(result.cube);
    }
    // Counts the bytes of the input cube, also when three wavelengths are selected, so the rates
    // of all cube benchmarks share one base with resize_cube.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(in.cube->totalBytes()));
}

// The lower bound of every cube algorithm: the whole cube resampled to the output grid.
void resize_cube(benchmark::State& state)
{
    const auto& in = inputs();
    const cv::Mat cube = in.cube->to_mat_const();
    for (auto _ : state) {
        // Declared inside the loop so that each pass allocates its output anew, as the sharpeners'
        // result is also made anew; outside, cv::resize would reuse the first buffer.
        cv::Mat resized;
        cv::resize(cube, resized, cv::Size(grid_side, grid_side), 0, 0, cv::INTER_LINEAR_EXACT);
        benchmark::DoNotOptimize(resized.data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(in.cube->totalBytes()));
}

void blend_view(benchmark::State& state)
{
    const auto& in = inputs();
    const auto sharpener = PanSharpeningAlgorithmFactory::generate(Algorithm::Alphablend, Interpolation::Linear);
    // One wavelength for each of the view's three channels, as the selection "all" covers the
    // whole list.
    const std::vector<std::uint32_t> rgb{450, 550, 650};
    for (auto _ : state) {
        // No ratio item is given here, and the last argument is 0.5 where sharpen_cube passes 0.0;
        // the baseline blends with the same half and half.
        auto result = sharpener->sharp_and_select(rgb, "all", in.view.get(), in.pan8.get(), nullptr, pan_scale, 1,
                                                  false, 0.5);
        benchmark::DoNotOptimize(result.cube);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(in.view->totalBytes()));
}

void resize_blend_view(benchmark::State& state)
{
    const auto& in = inputs();
    const cv::Mat view = in.view->to_mat_const();
    const cv::Mat pan = in.pan8->to_mat_const();
    const cv::Size grid(grid_side, grid_side);
    for (auto _ : state) {
        cv::Mat resized_view;
        // The view grows from 410 to 820 pixels a side, while the pan below shrinks from 1640 to
        // 820.
        cv::resize(view, resized_view, grid, 0, 0, cv::INTER_LINEAR_EXACT);
        cv::Mat resized_pan;
        cv::resize(pan, resized_pan, grid, 0, 0, cv::INTER_LINEAR_EXACT);
        cv::Mat pan_rgb;
        // addWeighted needs the same number of channels on both sides. Copying the grey value into
        // three channels after the resize keeps that resize to one channel, and as the copies are
        // equal, BGR or RGB order makes no difference.
        cv::cvtColor(resized_pan, pan_rgb, cv::COLOR_GRAY2BGR);
        cv::Mat blended;
        cv::addWeighted(resized_view, 0.5, pan_rgb, 0.5, 0.0, blended);
        benchmark::DoNotOptimize(blended.data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(in.view->totalBytes()));
}

// The registrations below store only the pointer and read it when the benchmark runs, so the text
// must live as long as the program; a string literal does.
const char* const three_wavelengths = "500,700,900";

BENCHMARK_CAPTURE(sharpen_cube, noop_all, Algorithm::Noop, "all")
    ->Name("noop_all/halvex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(resize_cube)->Name("noop_all/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sharpen_cube, noop_three, Algorithm::Noop, three_wavelengths)
    ->Name("noop_three/halvex")
    ->Unit(benchmark::kMillisecond);
// The cases with three wavelengths are also set against the resize of all 106 channels, so their
// ratio is not a comparison of equal output sizes.
BENCHMARK(resize_cube)->Name("noop_three/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sharpen_cube, macro_pixel_all, Algorithm::HalvexMacroPixel, "all")
    ->Name("macro_pixel_all/halvex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(resize_cube)->Name("macro_pixel_all/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sharpen_cube, macro_pixel_three, Algorithm::HalvexMacroPixel, three_wavelengths)
    ->Name("macro_pixel_three/halvex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(resize_cube)->Name("macro_pixel_three/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sharpen_cube, pan_ratio_all, Algorithm::HalvexPanRatio, "all")
    ->Name("pan_ratio_all/halvex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(resize_cube)->Name("pan_ratio_all/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sharpen_cube, pan_ratio_three, Algorithm::HalvexPanRatio, three_wavelengths)
    ->Name("pan_ratio_three/halvex")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(resize_cube)->Name("pan_ratio_three/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(blend_view)->Name("alphablend_rgb/halvex")->Unit(benchmark::kMillisecond);
// The view has its own baseline because its work includes the pan image and the blend, which
// resize_cube leaves out.
BENCHMARK(resize_blend_view)->Name("alphablend_rgb/baseline")->Unit(benchmark::kMillisecond);

}  // namespace
