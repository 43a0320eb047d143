// TIFF export of a 410 x 410 x 106 float cube (71 MB) in the MultiPage and MultiChannel layouts, beside GDAL's
// GTiff driver writing the same cube through its C API and beside plain libtiff strip writes. Float pages are not
// compressed, so the work is the de-interleaving into pages and the file I/O.
//
//   tiff_delvane1_multipage      the 16-bit reflectance cube of a Delvane1 of real size (410 x 410 x 101, 34 MB, made
//                                by its module from a synthetic calibration's noisy frame), one page per band,
//                                against plain libtiff writing the same pages (each band gathered, one strip a page);
//   tiff_delvane1_multipage_vs_planes   the same export against libtiff writing the same pages from band planes
//                                gathered beforehand: the file writing alone, the floor of any page-per-band writer;
//   tiff_delvane1_multichannel   the same cube as one page of 101 samples, against one libtiff strip of it
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <tiffio.h>

#include <halvex/data/item_names.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/proc_data.hpp>
#include <halvex/processing/tiff_exporter.hpp>

#include "delvane1_live.hpp"
#include "export_bench_fixture.hpp"

namespace {

using halvex::processing::TiffFormat::TiffFormat;
using vurex_bench::channels;
using vurex_bench::cube_bytes;
using vurex_bench::side;

const std::filesystem::path& output_dir()
{
    static const std::filesystem::path dir = vurex_bench::output_dir("tiff");
    return dir;
}

void tiff_export_halvex(benchmark::State& state, TiffFormat format)
{
    const auto measurement = vurex_bench::reflectance_measurement();
    const auto format_settings = std::make_shared<const halvex::processing::TiffExportSettings>(
        format, halvex::processing::CompressionAlgorithm::None);
    const halvex::processing::TiffExporter exporter(vurex_bench::plain_settings(output_dir()), format_settings);
    for (auto _ : state) {
        benchmark::DoNotOptimize(exporter.apply(measurement));
    }
    state.SetBytesProcessed(state.iterations() * cube_bytes);
}

/// The Delvane1 measurement with its reflectance cube, made once.
const vurex_bench::Delvane1Live& delvane1()
{
    static const vurex_bench::Delvane1Live live = [] {
        vurex_bench::Delvane1Live made;
        made.reflectance();
        return made;
    }();
    return live;
}

/// GDAL's GTiff driver: pixel interleaving for one page of all channels, band interleaving for one plane each.
void tiff_export_gdal(benchmark::State& state, TiffFormat format)
{
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    const auto path = output_dir() / "gdal.tiff";
    const char* interleave = format == TiffFormat::MultiChannel ? "INTERLEAVE=PIXEL" : "INTERLEAVE=BAND";
    char* options[] = {const_cast<char*>(interleave), nullptr};
    auto* values = const_cast<float*>(vurex_bench::cube_values().data());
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

/// A pixel-interleaved cube of 16-bit integers or floats.
template <typename T>
struct CubeView {
    const T* values;
    std::uint32_t columns;
    std::uint32_t rows;
    std::uint32_t channels;
    std::int64_t bytes() const { return std::int64_t{columns} * rows * channels * std::int64_t{sizeof(T)}; }
};

/// Plain libtiff: the whole cube as one strip of one page, or per channel the channel gathered and written as one
/// strip of its page. `planes_first`: the channels are gathered before the timing, only written in it.
template <typename T>
void libtiff_pages(benchmark::State& state, TiffFormat format, const CubeView<T>& cube,
                   const std::filesystem::path& path, bool planes_first)
{
    const std::size_t pixels = std::size_t{cube.columns} * cube.rows;
    std::vector<T> page(pixels);
    std::vector<T> planes;
    const auto gather = [&](std::uint32_t c, T* out) {
        for (std::size_t p = 0; p < pixels; ++p)
            out[p] = cube.values[p * cube.channels + c];
    };
    if (planes_first) {
        planes.resize(pixels * cube.channels);
        for (std::uint32_t c = 0; c < cube.channels; ++c)
            gather(c, planes.data() + c * pixels);
    }
    const auto tags = [&](TIFF* tiff, std::uint16_t samples) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, cube.columns);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, cube.rows);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8 * sizeof(T)));
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, std::is_floating_point_v<T> ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, cube.rows);
    };
    for (auto _ : state) {
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        if (tiff == nullptr) {
            state.SkipWithError("libtiff cannot create the file");
            break;
        }
        if (format == TiffFormat::MultiChannel) {
            tags(tiff, static_cast<std::uint16_t>(cube.channels));
            std::vector<std::uint16_t> extra(cube.channels - 1, EXTRASAMPLE_UNSPECIFIED);
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
            benchmark::DoNotOptimize(TIFFWriteEncodedStrip(tiff, 0, const_cast<T*>(cube.values), cube.bytes()));
        } else {
            for (std::uint32_t c = 0; c < cube.channels; ++c) {
                T* band = planes_first ? planes.data() + c * pixels : page.data();
                if (!planes_first)
                    gather(c, band);
                tags(tiff, 1);
                benchmark::DoNotOptimize(TIFFWriteEncodedStrip(tiff, 0, band, pixels * sizeof(T)));
                TIFFWriteDirectory(tiff);
            }
        }
        TIFFClose(tiff);
    }
    state.SetBytesProcessed(state.iterations() * cube.bytes());
}

void tiff_export_libtiff(benchmark::State& state, TiffFormat format)
{
    const CubeView<float> cube{vurex_bench::cube_values().data(), side, side, channels};
    libtiff_pages(state, format, cube, output_dir() / "libtiff.tiff", false);
}

/// The Delvane1 reflectance cube (16-bit, which the module makes).
CubeView<std::uint16_t> delvane1_cube()
{
    // The measurement holds the cube item: the pointer stays valid.
    const auto& element = delvane1().measurement->getData().at(halvex::data::literals::cube_name).front();
    const auto& data = dynamic_cast<const halvex::data::IProcData&>(*element).get_const_cube()->data();
    if (data->bytes() != 2)
        throw std::logic_error("the Delvane1 reflectance cube is not 16-bit");
    return {static_cast<const std::uint16_t*>(data->get_const_anonymous()),
            static_cast<std::uint32_t>(data->getColumns()), static_cast<std::uint32_t>(data->getRows()),
            static_cast<std::uint32_t>(data->getChannels())};
}

void tiff_delvane1_libtiff(benchmark::State& state, TiffFormat format, bool planes_first = false)
{
    libtiff_pages(state, format, delvane1_cube(), output_dir() / "libtiff_delvane1.tiff", planes_first);
}

void tiff_delvane1_halvex(benchmark::State& state, TiffFormat format)
{
    const auto& live = delvane1();
    const auto format_settings = std::make_shared<const halvex::processing::TiffExportSettings>(
        format, halvex::processing::CompressionAlgorithm::None);
    const halvex::processing::TiffExporter exporter(vurex_bench::plain_settings(output_dir()), format_settings);
    for (auto _ : state) {
        benchmark::DoNotOptimize(exporter.apply(live.measurement));
    }
    state.SetBytesProcessed(state.iterations() * delvane1_cube().bytes());
}

// Each layout is paired with each baseline: ratio_main pairs <op>/halvex with <op>/baseline.
BENCHMARK_CAPTURE(tiff_export_halvex, multipage_gdal, TiffFormat::MultiPage)
    ->Name("tiff_multipage_vs_gdal/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_gdal, multipage, TiffFormat::MultiPage)
    ->Name("tiff_multipage_vs_gdal/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_halvex, multipage_libtiff, TiffFormat::MultiPage)
    ->Name("tiff_multipage_vs_libtiff/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_libtiff, multipage, TiffFormat::MultiPage)
    ->Name("tiff_multipage_vs_libtiff/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_halvex, multichannel_gdal, TiffFormat::MultiChannel)
    ->Name("tiff_multichannel_vs_gdal/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_gdal, multichannel, TiffFormat::MultiChannel)
    ->Name("tiff_multichannel_vs_gdal/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_halvex, multichannel_libtiff, TiffFormat::MultiChannel)
    ->Name("tiff_multichannel_vs_libtiff/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_export_libtiff, multichannel, TiffFormat::MultiChannel)
    ->Name("tiff_multichannel_vs_libtiff/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_CAPTURE(tiff_delvane1_halvex, multipage, TiffFormat::MultiPage)
    ->Name("tiff_delvane1_multipage/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_delvane1_libtiff, multipage, TiffFormat::MultiPage)
    ->Name("tiff_delvane1_multipage/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_delvane1_halvex, multipage_planes, TiffFormat::MultiPage)
    ->Name("tiff_delvane1_multipage_vs_planes/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_delvane1_libtiff, multipage_planes, TiffFormat::MultiPage, true)
    ->Name("tiff_delvane1_multipage_vs_planes/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_delvane1_halvex, multichannel, TiffFormat::MultiChannel)
    ->Name("tiff_delvane1_multichannel/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(tiff_delvane1_libtiff, multichannel, TiffFormat::MultiChannel)
    ->Name("tiff_delvane1_multichannel/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
