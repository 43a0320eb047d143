// ENVI export of a 410 x 410 x 106 float cube (71 MB) beside fwrite of the same buffer: the export writes the
// buffer as it is, so the header and the pass-through of the pan-sharpening are all it may add.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/processing/envi_exporter.hpp>

namespace {

using halvex::data::Measurement;

constexpr std::uint64_t side = 410;
constexpr std::uint64_t channels = 106;

const std::filesystem::path& output_dir()
{
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("vurex_envi_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

std::shared_ptr<Measurement> reflectance_measurement()
{
    halvex::cuda::data::register_cuda_memory_provider();
    auto data = halvex::data::GenericData<float>::create(side, side, channels,
                                                         halvex::data::MemoryFactory::FactoryArgs{});
    auto* values = static_cast<float*>(data->memory()->get_mutable());
    for (std::uint64_t i = 0; i < data->length(); ++i) {
        values[i] = static_cast<float>(i % 10007);
    }
    auto wavelengths = std::make_shared<std::vector<std::uint32_t>>();
    for (std::uint32_t c = 0; c < channels; ++c) {
        wavelengths->push_back(450 + 5 * c);
    }
    auto measurement = std::make_shared<Measurement>(
        "", "bench", 12.5, nullptr, std::make_shared<const halvex::data::ProductData>("Cam", "SN-1"),
        Measurement::time_point{}, Measurement::time_point{}, "", nullptr, std::nullopt, std::nullopt, std::nullopt, "",
        "", "", 0, 0, 1, 0, Measurement::capabilities_t{}, false, halvex::data::OperatingMode::Software, std::nullopt);
    auto cube = std::make_shared<const halvex::data::Cube>(data->freeze(), wavelengths,
                                                           halvex::data::CaptureMode::Cube_Reflectance);
    measurement->addDataElement(halvex::data::literals::cube_name,
                                {std::make_shared<halvex::data::ProcDataGen>(cube)});
    return measurement;
}

void envi_export_halvex(benchmark::State& state)
{
    const auto measurement = reflectance_measurement();
    const auto settings = std::make_shared<const halvex::processing::GeneralExportSettings>(
        output_dir(), "all", 1, 0.0, halvex::processing::GeneralExportSettings::InterpolationType::Nearest,
        halvex::processing::GeneralExportSettings::Algorithm::Noop, false, false, false, false, 0.0);
    const halvex::processing::EnviExporter exporter(settings,
                                                    std::make_shared<const halvex::processing::EnviExportSettings>());
    for (auto _ : state) {
        benchmark::DoNotOptimize(exporter.apply(measurement));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * side * side * channels * sizeof(float)));
}
BENCHMARK(envi_export_halvex)->Name("envi_export/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();

void envi_export_baseline(benchmark::State& state)
{
    const std::vector<float> buffer(side * side * channels, 1.0F);
    const auto path = output_dir() / "baseline";
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            state.SkipWithError("cannot open the baseline file");
            break;
        }
        benchmark::DoNotOptimize(std::fwrite(buffer.data(), sizeof(float), buffer.size(), file));
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * side * side * channels * sizeof(float)));
}
BENCHMARK(envi_export_baseline)->Name("envi_export/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
