// The Delvane1 module: a 2048 x 2048 16-bit frame of a generated calibration (4 x 4 channels,
// 410 x 410 x 101 cube).
//
//   cubalize_raw   the module's raw cube of a measurement (offsets, cube, preview, info layer, flag counts, offsets
//                  stored), against the LUT manager's cubalize of the same frame with the same offsets: what the
//                  module adds to the engine
//   cubalize_sprad the module's spectral-radiance cube on the host route with a warm correction cache, against the
//                  module's raw cube of the same frame: the forward path with correction against the table
//   cubalize_sprad_cache  the same slot with a warm cache against a cold one (a new reference each cube): what the
//                  cache saves per cube
//   reflectance    the host reflectance routine on 410 x 410 x 101 u16 cubes (cube, dark, white, white's dark),
//                  against cv::subtract twice and cv::divide with scale 10000 on the same cubes
//
// The processing pool and OpenCV get VUREX_BENCH_PROCESSING_THREADS threads (default: the hardware threads).
// Host-route code: where a CUDA device is there, it is measured in a process without it (ratio_main.cpp);
// delvane_gpu_bench measures the GPU route beside it.
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_processing/lut_manager.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

#include "delvane_synth.hpp"
#include "processing_threads.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace hd = halvex::data;
namespace synth = halvex::tools::synth;

struct Module {
    synth::DelvaneParameters parameters;
    std::shared_ptr<halvex::mods::IProduct> module;
    synth::DelvaneRecords records;
    std::unique_ptr<dc::dispersion> dispersion;
    std::unique_ptr<dp::LutManager> manager;
    dc::offsets factory;
    std::shared_ptr<hd::Measurement> measurement;
    std::shared_ptr<const hd::IGenericData> raw;
    std::shared_ptr<hd::Measurement> dark;
    std::shared_ptr<hd::Measurement> sprad;
    cv::Mat sprad_frame;

    Module()
    {
        halvex::set_global_loglevel(halvex::common::level::warning);
        const int threads = processing_threads();
        halvex::common::settings_file::instance("").force_property("processing_thread_count", std::to_string(threads));
        cv::setNumThreads(threads);

        parameters.sensor = {2048, 2048};
        parameters.roi_grid = {4, 4};
        parameters.target = {410, 410};
        parameters.wl_min = 450;
        parameters.wl_max = 950;
        parameters.wl_step = 5;
        pugi::xml_document document;
        document.load_string(synth::delvane_calibration_document(parameters).c_str());
        module = halvex::mods::delvane::Delvane1::generate(document.select_node("//product").node());

        // The engine alone, with the offsets the module starts from.
        records = synth::make_delvane_records(parameters);
        const dc::lensCalib lens(records.lens);
        const dc::homography homography(records.homography);
        dispersion = std::make_unique<dc::dispersion>(records.dispersion, homography, lens, parameters.wl_min,
                                                      parameters.wl_max, parameters.wl_step, 101,
                                                      records.channel_offsets);
        factory = dc::offsets(records.channel_offsets, std::nullopt, 1.0, true, 1.0, -1.0);
        manager = std::make_unique<dp::LutManager>(records.lens, records.homography, *dispersion, factory);

        synth::RawFrameOptions options;
        measurement = synth::make_raw_measurement(parameters, options);
        cv::Mat frame = synth::make_raw_frame(parameters, options);
        cv::Mat noise(frame.size(), CV_16UC1);
        cv::randu(noise, 0, 64);
        frame += noise;  // not flat, so no value repeats conveniently
        measurement->addDataElement(parameters.channel_id, {hd::genericdata_from_mat(frame, false)});
        raw = hd::genericdata_from_measurement(measurement, parameters.channel_id);

        options.channel_values.assign(16, 60);
        dark = synth::make_raw_measurement(parameters, options);
        options.channel_values.assign(16, 3000);
        sprad = synth::make_raw_measurement(parameters, options);
        sprad_frame = synth::make_raw_frame(parameters, options);
        const auto wavelengths = synth::wavelengths(parameters);
        sprad->addDataElement("SpRadCal", {std::make_shared<const hd::PointSpectrumData>(
                                              std::vector<std::uint32_t>(wavelengths.begin(), wavelengths.end()),
                                              std::vector<float>(wavelengths.size(), 1.5f))});
        renew_sprad_frames();
    }

    /// New "SpRad" and "SpRadDark" items: the correction cache takes the reference for a new one.
    void renew_sprad_frames()
    {
        sprad->addDataElement("SpRad", {hd::genericdata_from_mat(sprad_frame, false)});
        sprad->addDataElement("SpRadDark", {hd::genericdata_from_mat(sprad_frame / 50, false)});
    }
};

Module& fixture()
{
    static Module made;
    return made;
}

void cubalize_raw_halvex(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        f.module->cubalize_raw(f.measurement, nullptr);
        benchmark::DoNotOptimize(f.measurement->has_cube());
    }
}

void cubalize_raw_baseline(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto result = f.manager->cubalize(f.raw, f.factory, *f.dispersion, dc::ProcessingDataType::AsRaw, std::nullopt);
        benchmark::DoNotOptimize(result.cube->get_const_anonymous());
    }
}

void cubalize_sprad_warm(benchmark::State& state)
{
    auto& f = fixture();
    f.module->cubalize_sprad(f.measurement, f.dark.get(), nullptr, f.sprad.get(), nullptr);  // fills the cache
    for (auto _ : state) {
        f.module->cubalize_sprad(f.measurement, f.dark.get(), nullptr, f.sprad.get(), nullptr);
        benchmark::DoNotOptimize(f.measurement->has_cube());
    }
}

void cubalize_sprad_cold(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.renew_sprad_frames();
        state.ResumeTiming();
        f.module->cubalize_sprad(f.measurement, f.dark.get(), nullptr, f.sprad.get(), nullptr);
        benchmark::DoNotOptimize(f.measurement->has_cube());
    }
}

/// Random u16 cubes of 410 x 410 x 101 as rows x (columns * channels) matrices.
struct ReflectanceCubes {
    cv::Mat cube = random_cube(200, 4000);
    cv::Mat dark = random_cube(0, 200);
    cv::Mat white = random_cube(2000, 4090);
    cv::Mat white_dark = random_cube(0, 200);

    static cv::Mat random_cube(int low, int high)
    {
        cv::Mat m(410, 410 * 101, CV_16UC1);
        cv::randu(m, low, high);
        return m;
    }
};

const ReflectanceCubes& reflectance_cubes()
{
    static const ReflectanceCubes made;
    return made;
}

void reflectance_halvex(benchmark::State& state)
{
    const auto& c = reflectance_cubes();
    const unsigned long size[3] = {410, 410, 101};
    cv::Mat cube;
    cv::Mat info;
    cv::Mat reference_info = cv::Mat::zeros(410, 410, CV_16UC1);
    cv::Mat white_dark_info = reference_info.clone();
    for (auto _ : state) {
        state.PauseTiming();
        c.cube.copyTo(cube);
        info = cv::Mat::zeros(410, 410, CV_16UC1);
        state.ResumeTiming();
        halvex::mods::delvane::Delvane1::reflectance_calculus_u16(
            size, info, reference_info, reference_info, white_dark_info, cube.ptr<unsigned short>(),
            c.dark.ptr<unsigned short>(), c.white.ptr<unsigned short>(), c.white_dark.ptr<unsigned short>(), 1.0, 1.0,
            1.0);
        benchmark::DoNotOptimize(cube.data);
    }
}

void reflectance_baseline(benchmark::State& state)
{
    const auto& c = reflectance_cubes();
    cv::Mat numerator;
    cv::Mat denominator;
    cv::Mat result;
    for (auto _ : state) {
        cv::subtract(c.cube, c.dark, numerator);
        cv::subtract(c.white, c.white_dark, denominator);
        cv::divide(numerator, denominator, result, 10000.0);
        benchmark::DoNotOptimize(result.data);
    }
}
}  // namespace

BENCHMARK(cubalize_raw_halvex)->Name("cubalize_raw/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cubalize_raw_baseline)->Name("cubalize_raw/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cubalize_sprad_warm)->Name("cubalize_sprad/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cubalize_raw_halvex)->Name("cubalize_sprad/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cubalize_sprad_warm)->Name("cubalize_sprad_cache/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cubalize_sprad_cold)->Name("cubalize_sprad_cache/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reflectance_halvex)->Name("reflectance/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reflectance_baseline)->Name("reflectance/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
