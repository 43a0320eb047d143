// The live job of a Delvane1 of real size on the host route, per frame: the reflectance cube of a 2048 x 2048 16-bit
// frame (410 x 410 x 101), the NDVI view of it and its ENVI export, against the sum of the floors of those steps on
// the same threads:
//   - the cube build's memory floor (one read of the table and the frame, one write of a 16-bit cube),
//   - the reflectance arithmetic as an OpenCV chain (cv::subtract twice into float, cv::multiply, cv::divide,
//     convertTo 16 bits) on cubes of that size,
//   - the NDVI as OpenCV does it on two bands (cv::extractChannel twice, subtract, add, divide, scale to 8 bits,
//     cv::applyColorMap),
//   - fwrite of the cube's bytes.
//
//   live_job_cpu  processor time of the whole process per frame (both sides), so the ratio is the CPU a frame costs
//                 against the floors'; times frames per second it is the cores the job needs
//   live_job      the same in real time
//
// The processing pool and OpenCV get VUREX_BENCH_PROCESSING_THREADS threads (default: the hardware threads). It
// measures the route the library takes by default, and where a CUDA device is there the host route beside it
// (ratio_main.cpp).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_processing/lut_builder.hpp>
#include <halvex/processing/envi_exporter.hpp>
#include <halvex/processing/viewer.hpp>
#include <halvex/processing/viewer_settings.hpp>
#include <halvex/test/build_paths.hpp>

#include "cube_build_floor.hpp"
#include "delvane1_live.hpp"
#include "delvane_synth.hpp"
#include "export_bench_fixture.hpp"
#include "process_time.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace hd = halvex::data;
namespace synth = halvex::tools::synth;
using halvex::processing::ViewerSettings;

std::string text_of(const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::string text;
    if (file == nullptr)
        return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

struct Job {
    vurex_bench::Delvane1Live live;
    std::unique_ptr<halvex::processing::Viewer> viewer;
    std::unique_ptr<halvex::processing::EnviExporter> exporter;
    std::filesystem::path folder = vurex_bench::output_dir("live_job");

    // The floors' inputs.
    std::shared_ptr<const hd::IGenericData> lut;
    std::shared_ptr<const hd::IGenericData> raw;
    cv::Mat cube = random_cube(200, 4000);
    cv::Mat dark_cube = random_cube(0, 200);
    cv::Mat white_cube = random_cube(2000, 4090);
    cv::Mat white_dark_cube = random_cube(0, 200);

    Job()
    {
        raw = hd::genericdata_from_measurement(live.measurement, live.parameters.channel_id);
        viewer = std::make_unique<halvex::processing::Viewer>(std::make_shared<const ViewerSettings>(
            text_of(halvex::test::userplugin_samples() / "ndvi.xml"), 0.0, ViewerSettings::InterpolationType::Nearest,
            ViewerSettings::Algorithm::Noop, false, false, 1.0));
        exporter = std::make_unique<halvex::processing::EnviExporter>(
            vurex_bench::plain_settings(folder), std::make_shared<const halvex::processing::EnviExportSettings>());

        const auto& parameters = live.parameters;
        const auto records = synth::make_delvane_records(parameters);
        const dc::lensCalib lens(records.lens);
        const dc::homography homography(records.homography);
        const dc::dispersion dispersion(records.dispersion, homography, lens, parameters.wl_min, parameters.wl_max,
                                        parameters.wl_step, 101, records.channel_offsets);
        halvex::delvane_processing::DelvaneLutBuilder builder(records.lens, records.homography);
        lut = builder.buildLut(dc::offsets(records.channel_offsets, std::nullopt, 1.0, true, 1.0, -1.0), dispersion)
                  ->freeze();
    }
    ~Job() { std::filesystem::remove_all(folder); }

    /// A 410 x 410 pixel cube of 101 channels as 410 rows of 410 x 101 values, random in [low, high).
    static cv::Mat random_cube(int low, int high)
    {
        cv::Mat m(410, 410 * 101, CV_16UC1);
        cv::randu(m, low, high);
        return m;
    }
};

void frame_halvex(Job& j);

Job& job()
{
    static Job made;
    static const bool warm = [] {
        frame_halvex(made);  // the first cube makes the table's host form
        return true;
    }();
    (void)warm;
    return made;
}

void frame_halvex(Job& j)
{
    j.live.reflectance();
    auto outputs = j.viewer->apply(j.live.measurement);
    benchmark::DoNotOptimize(outputs);
    benchmark::DoNotOptimize(j.exporter->apply(j.live.measurement));
}

void frame_floors(Job& j)
{
    auto built = hd::GenericData<unsigned short>::create(410, 410, 101, hd::MemoryFactory::FactoryArgs{});
    vurex_bench::cube_build_floor<unsigned short>(*j.lut, *j.raw, nullptr, *built);

    cv::Mat numerator;
    cv::Mat denominator;
    cv::Mat quotient;
    cv::Mat reflectance;
    cv::subtract(j.cube, j.dark_cube, numerator, cv::noArray(), CV_32F);
    cv::subtract(j.white_cube, j.white_dark_cube, denominator, cv::noArray(), CV_32F);
    cv::multiply(numerator, cv::Scalar::all(10000.0), numerator);
    cv::divide(numerator, denominator, quotient);
    quotient.convertTo(reflectance, CV_16U);

    cv::Mat nir;
    cv::Mat red;
    cv::extractChannel(reflectance.reshape(101), nir, 80);  // 850 nm
    cv::extractChannel(reflectance.reshape(101), red, 42);  // 660 nm
    nir.convertTo(nir, CV_32F);
    red.convertTo(red, CV_32F);
    cv::Mat ndvi;
    cv::divide(nir - red, nir + red, ndvi);
    cv::Mat gray;
    ndvi.convertTo(gray, CV_8U, 127.5, 127.5);
    cv::Mat coloured;
    cv::applyColorMap(gray, coloured, cv::COLORMAP_JET);
    benchmark::DoNotOptimize(coloured.data);

    const auto path = j.folder / "floor.raw";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        benchmark::DoNotOptimize(std::fwrite(reflectance.data, 1, reflectance.total() * reflectance.elemSize(), file));
        std::fclose(file);
    }
}

/// `Cpu`: the iteration time is the processor time of the whole process.
template <bool Cpu, void (*Frame)(Job&)>
void live_job(benchmark::State& state)
{
    Job& j = job();
    for (auto _ : state) {
        const double start = process_seconds();
        Frame(j);
        if constexpr (Cpu)
            state.SetIterationTime(process_seconds() - start);
    }
}

BENCHMARK_TEMPLATE(live_job, true, frame_halvex)
    ->Name("live_job_cpu/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_TEMPLATE(live_job, true, frame_floors)
    ->Name("live_job_cpu/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_TEMPLATE(live_job, false, frame_halvex)
    ->Name("live_job/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(live_job, false, frame_floors)
    ->Name("live_job/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}  // namespace
