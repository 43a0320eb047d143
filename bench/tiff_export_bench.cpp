// TIFF export of a 410 x 410 x 106 float cube (71 MB) in the MultiPage and MultiChannel layouts, beside GDAL's
// GTiff driver writing the same cube through its C API and beside plain libtiff strip writes. Float pages are not
// compressed, so the work is the de-interleaving into pages and the file I/O.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <tiffio.h>

#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/processing/tiff_exporter.hpp>

namespace {

using halvex::data::Measurement;
using halvex::processing::TiffFormat::TiffFormat;

constexpr std::uint64_t side = 410;
constexpr std::uint64_t channels = 106;
constexpr std::int64_t cube_bytes = side * side * channels * sizeof(float);

const std::filesystem::path& output_dir()
{
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("vurex_tiff_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

const std::vector<float>& source()
{
    static const std::vector<float> values = [] {
        std::vector<float> v(side * side * channels);
        for (std::size_t i = 0; i < v.size(); ++i) {
            v[i] = static_cast<float>(i % 10007);
        }
        return v;
    }();
    return values;
}

std::shared_ptr<Measurement> reflectance_measurement()
{
    halvex::cuda::data::register_cuda_memory_provider();
    auto data = halvex::data::GenericData<float>::create(side, side, channels,
                                                         halvex::data::MemoryFactory::FactoryArgs{});
    std::copy(source().begin(), source().end(), static_cast<float*>(data->memory()->get_mutable()));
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

void tiff_export_halvex(benchmark::State& state, TiffFormat format)
{
    const auto measurement = reflectance_measurement();
    const auto settings = std::make_shared<const halvex::processing::GeneralExportSettings>(
        output_dir(), "all", 1, 0.0, halvex::processing::GeneralExportSettings::InterpolationType::Nearest,
        halvex::processing::GeneralExportSettings::Algorithm::Noop, false, false, false, false, 0.0);
    const halvex::processing::TiffExporter exporter(
        settings, std::make_shared<const halvex::processing::TiffExportSettings>(
                      format, halvex::processing::CompressionAlgorithm::None));
    for (auto _ : state) {
        benchmark::DoNotOptimize(exporter.apply(measurement));
    }
    state.SetBytesProcessed(state.iterations() * cube_bytes);
}

/// GDAL's GTiff driver: pixel interleaving for one page of all channels, band interleaving for one plane each.
void tiff_export_gdal(benchmark::State& state, TiffFormat format)
{
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    const auto path = output_dir() / "gdal.tiff";
    const char* interleave = format == TiffFormat::MultiChannel ? "INTERLEAVE=PIXEL" : "INTERLEAVE=BAND";
    char* options[] = {const_cast<char*>(interleave), nullptr};
    auto* values = const_cast<float*>(source().data());
    for (auto _ : state) {
        GDALDatasetH dataset = GDALCreate(driver, path.c_str(), side, side, channels, GDT_Float32, options);
        if (dataset == nullptr) {
            state.SkipWithError("GDAL cannot create the file");
            break;
        }
        const CPLErr result = GDALDatasetRasterIO(dataset, GF_Write, 0, 0, side, side, values, side, side, GDT_Float32,
                                                  channels, nullptr, channels * sizeof(float),
                                                  side * channels * sizeof(float), sizeof(float));
        benchmark::DoNotOptimize(result);
        GDALClose(dataset);
    }
    state.SetBytesProcessed(state.iterations() * cube_bytes);
}

void set_page_tags(TIFF* tiff, std::uint16_t samples)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(side));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(side));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t{32});
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(side));
}

/// Plain libtiff: the whole cube as one strip, or each channel gathered and written as one strip of its page.
void tiff_export_libtiff(benchmark::State& state, TiffFormat format)
{
    const auto path = output_dir() / "libtiff.tiff";
    auto* values = const_cast<float*>(source().data());
    std::vector<float> page(side * side);
    for (auto _ : state) {
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        if (tiff == nullptr) {
            state.SkipWithError("libtiff cannot create the file");
            break;
        }
        if (format == TiffFormat::MultiChannel) {
            set_page_tags(tiff, static_cast<std::uint16_t>(channels));
            std::vector<std::uint16_t> extra(channels - 1, EXTRASAMPLE_UNSPECIFIED);
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
            benchmark::DoNotOptimize(TIFFWriteEncodedStrip(tiff, 0, values, cube_bytes));
        } else {
            for (std::uint64_t c = 0; c < channels; ++c) {
                for (std::uint64_t p = 0; p < side * side; ++p) {
                    page[p] = values[p * channels + c];
                }
                set_page_tags(tiff, 1);
                benchmark::DoNotOptimize(TIFFWriteEncodedStrip(tiff, 0, page.data(), page.size() * sizeof(float)));
                TIFFWriteDirectory(tiff);
            }
        }
        TIFFClose(tiff);
    }
    state.SetBytesProcessed(state.iterations() * cube_bytes);
}

// Each layout is paired with each baseline: ratio_main pairs <op>/halvex with <op>/baseline.
BENCHMARK_CAPTURE(tiff_export_halvex, multipage_gdal, TiffFormat::MultiPage)
    ->Name("tiff_multipage_vs_gdal/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_gdal, multipage, TiffFormat::MultiPage)
    ->Name("tiff_multipage_vs_gdal/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_halvex, multipage_libtiff, TiffFormat::MultiPage)
    ->Name("tiff_multipage_vs_libtiff/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_libtiff, multipage, TiffFormat::MultiPage)
    ->Name("tiff_multipage_vs_libtiff/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_halvex, multichannel_gdal, TiffFormat::MultiChannel)
    ->Name("tiff_multichannel_vs_gdal/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_gdal, multichannel, TiffFormat::MultiChannel)
    ->Name("tiff_multichannel_vs_gdal/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_halvex, multichannel_libtiff, TiffFormat::MultiChannel)
    ->Name("tiff_multichannel_vs_libtiff/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_libtiff, multichannel, TiffFormat::MultiChannel)
    ->Name("tiff_multichannel_vs_libtiff/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
