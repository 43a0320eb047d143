// ENVI export of a 410 x 410 x 106 float cube (71 MB) beside fwrite of the same buffer: the export writes the
// buffer as it is, so the header and the pass-through of the pan-sharpening are all it may add.
#include <cstdio>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include <halvex/processing/envi_exporter.hpp>

#include "export_bench_fixture.hpp"

namespace {

using vurex_bench::channels;
using vurex_bench::side;

const std::filesystem::path& output_dir()
{
    static const std::filesystem::path dir = vurex_bench::output_dir("envi");
    return dir;
}

void envi_export_halvex(benchmark::State& state)
{
    const auto measurement = vurex_bench::reflectance_measurement();
    const halvex::processing::EnviExporter exporter(vurex_bench::plain_settings(output_dir()),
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
