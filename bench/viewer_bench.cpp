// The viewer and the view exporter on a 410 x 410 x 101 unsigned 16-bit cube, on the route the machine gives:
// - Viewer::apply without a plug-in on a measurement holding only the cube, which renders the built-in gray view on
//   the plug-in thread pool while the caller waits, against evaluating the built-in plug-in on the calling thread:
//   the ratio is the cost of the hand-off (and of picking the inputs);
// - a 410 x 410 float data output written as a ";"-separated "%g" text file, against a fmt::format_to loop of the
//   same text, one fwrite per row, into a file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/processing/viewer.hpp>
#include <halvex/processing/viewer_settings.hpp>
#include <halvex/test/temp_directory.hpp>

#include "fallback_view.hpp"
#include "view_csv.hpp"

namespace {

using namespace halvex::data;
using halvex::processing::Viewer;
using halvex::processing::ViewerSettings;

constexpr int side = 410;
constexpr int bands = 101;

// Before anything logs or asks for memory: no debug records; CUDA memory for the GPU route, as the library's init
// provides it.
const bool set_up = [] {
    halvex::set_global_loglevel(halvex::common::level::warning);
    halvex::cuda::data::register_cuda_memory_provider();
    return true;
}();

/// A measurement whose only item is a processed 410 x 410 x 101 uint16 cube (400 to 900 nm by 5).
const std::shared_ptr<Measurement>& cube_measurement()
{
    static const std::shared_ptr<Measurement> made = [] {
        cv::Mat values(side, side, CV_16UC(bands));
        cv::randu(values, 0, 4096);
        auto wavelengths = std::make_shared<std::vector<std::uint32_t>>();
        for (int b = 0; b < bands; ++b) {
            wavelengths->push_back(static_cast<std::uint32_t>(400 + 5 * b));
        }
        auto cube = std::make_shared<const Cube>(
            GenericData<std::uint16_t>::create(values, MemoryFactory::FactoryArgs{})->freeze(), wavelengths,
            CaptureMode::Cube_Reflectance);
        auto m = std::make_shared<Measurement>(
            "", "bench", 10.0, AssemblyData::currentAssemblyData(), std::make_shared<ProductData>("Sim", "0001"),
            Measurement::time_point{}, Measurement::time_point{}, "", nullptr, std::nullopt, std::nullopt, std::nullopt,
            "", "", "", 0, 0, 1, 0, Measurement::capabilities_t{}, false, OperatingMode::Software, std::nullopt);
        m->addDataElement(literals::cube_name, {std::make_shared<ProcDataGen>(cube)});
        return m;
    }();
    return made;
}

const Cube& cube_of_measurement()
{
    const auto item = cube_measurement()->getData().at(literals::cube_name).front();
    return *dynamic_cast<const IProcData&>(*item).get_const_cube();
}

void viewer_fallback_halvex(benchmark::State& state)
{
    const Viewer viewer(std::make_shared<const ViewerSettings>("", 0.0, ViewerSettings::InterpolationType::Nearest,
                                                               ViewerSettings::Algorithm::Noop, false, false, 1.0));
    const auto& m = cube_measurement();
    for (auto _ : state) {
        auto outputs = viewer.apply(m);
        benchmark::DoNotOptimize(outputs);
    }
}

void viewer_fallback_baseline(benchmark::State& state)
{
    const Cube& cube = cube_of_measurement();
    for (auto _ : state) {
        auto output = halvex::processing::detail::fallback_view(cube);
        benchmark::DoNotOptimize(output);
    }
}

/// Removed with the files in it when the program ends.
const std::filesystem::path& bench_dir()
{
    static const halvex::test::temp_directory dir;
    return dir.path();
}

/// A 410 x 410 one-channel float output with values in [0, 1).
const std::shared_ptr<const IGenericData>& data_output()
{
    static const std::shared_ptr<const IGenericData> made = [] {
        cv::Mat values(side, side, CV_32FC1);
        cv::randu(values, 0.0f, 1.0f);
        return std::shared_ptr<const IGenericData>(
            GenericData<float>::create(values, MemoryFactory::FactoryArgs{})->freeze());
    }();
    return made;
}

void view_csv_halvex(benchmark::State& state)
{
    const auto prefix = (bench_dir() / "halvex").string();
    const auto& data = data_output();
    for (auto _ : state) {
        halvex::processing::detail::write_view_data(prefix, "values", *data);
    }
}

void view_csv_baseline(benchmark::State& state)
{
    const auto path = (bench_dir() / "baseline.csv").string();
    const auto* values = static_cast<const float*>(data_output()->get_const_anonymous());
    fmt::memory_buffer line;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            state.SkipWithError("cannot create the file");
            break;
        }
        for (int row = 0; row < side; ++row) {
            line.clear();
            for (int column = 0; column < side; ++column) {
                fmt::format_to(std::back_inserter(line), "{:g};", static_cast<double>(values[row * side + column]));
            }
            line.push_back('\n');
            std::fwrite(line.data(), 1, line.size(), file);
        }
        std::fclose(file);
    }
}

}  // namespace

BENCHMARK(viewer_fallback_halvex)->Name("viewer_fallback/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(viewer_fallback_baseline)->Name("viewer_fallback/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(view_csv_halvex)->Name("view_csv/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(view_csv_baseline)->Name("view_csv/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
