// The cubalize engine: a 2048 x 1536 16-bit frame through a 410 x 410 x 101 look-up table of a
// synthetic Delvane calibration (4 x 3 channels), and the rebuild of that table for new offsets.
//
//   cube_build_floor    the 16-bit cube on all processing threads, against one pass on the same threads that reads
//                       the table and the frame and writes the cube's bytes: the memory traffic no build can avoid
//   cube_build_float    the same with a float cube; cube_build_prepared with raw info and factors (floor alike)
//   cube_build_remap    the 16-bit cube against OpenCV remapping the same samples (2 x 101 remaps of 410 x 410,
//                       CV_32FC2, linear); meant for a run on one thread each
//   lut_rebuild         a table for new offsets (dispersion table included), against initUndistortRectifyMap
//                       computing as many positions (CV_32FC1)
//
// The processing pool has VUREX_BENCH_PROCESSING_THREADS threads (default: the hardware threads); OpenCV gets as
// many.
// Host-route code: where a CUDA device is there, it is measured in a process without it (ratio_main.cpp);
// delvane_gpu_bench measures the GPU route beside it.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/log.hpp>
#include <halvex/common/processing_pool.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_processing/cpu_lut_processor.hpp>
#include <halvex/delvane_processing/lut_builder.hpp>

#include "delvane_synth.hpp"
#include "processing_threads.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace hd = halvex::data;
namespace synth = halvex::tools::synth;

struct Engine {
    synth::DelvaneParameters parameters;
    synth::DelvaneRecords records;
    std::unique_ptr<dc::lensCalib> lens;
    std::unique_ptr<dc::homography> homography;
    std::unique_ptr<dc::dispersion> dispersion;
    dc::offsets factory;
    std::shared_ptr<const hd::IGenericData> lut;
    cv::Mat frame;
    std::shared_ptr<const hd::IGenericData> raw;
    std::shared_ptr<const hd::IGenericData> raw_info;
    std::shared_ptr<const hd::IGenericData> factors;
    std::vector<cv::Mat> maps;  // per channel and sample: CV_32FC2 positions, for the remap baseline

    Engine()
    {
        halvex::set_global_loglevel(halvex::common::level::warning);
        const int threads = processing_threads();
        halvex::common::settings_file::instance("").force_property("processing_thread_count", std::to_string(threads));
        cv::setNumThreads(threads);

        parameters.sensor = {2048, 1536};
        parameters.roi_grid = {4, 3};
        parameters.target = {410, 410};
        parameters.wl_min = 450;
        parameters.wl_max = 950;
        parameters.wl_step = 5;
        parameters.map_mode = 1;  // a stored map, as most cameras carry
        records = synth::make_delvane_records(parameters);
        lens = std::make_unique<dc::lensCalib>(records.lens);
        homography = std::make_unique<dc::homography>(records.homography);
        dispersion = make_dispersion();
        factory = dc::offsets(records.channel_offsets, std::nullopt, 1.0, true, std::nullopt, 1000.0);
        dp::DelvaneLutBuilder builder(records.lens, records.homography);
        lut = builder.buildLut(factory, *dispersion)->freeze();

        synth::RawFrameOptions options;
        frame = synth::make_raw_frame(parameters, options);
        cv::Mat noise(frame.size(), CV_16UC1);
        cv::randu(noise, 0, 64);
        frame += noise;  // not flat, so no value repeats conveniently
        raw = hd::genericdata_from_mat(frame, false)->freeze();
        raw_info = hd::genericdata_from_mat(cv::Mat::zeros(frame.size(), CV_16UC1), false)->freeze();
        auto scale = hd::GenericData<float>::create(1, 1, 101, hd::MemoryFactory::FactoryArgs{});
        for (std::uint64_t k = 0; k < 101; ++k)
            scale->at(0, 0, k) = 1.0F + 0.001F * static_cast<float>(k);
        factors = scale->freeze();

        const auto* records = static_cast<const dc::lut_data_t*>(lut->get_const_anonymous());
        for (int k = 0; k < 101; ++k) {
            for (int s = 0; s < 2; ++s) {
                cv::Mat map(410, 410, CV_32FC2);
                for (int y = 0; y < 410; ++y) {
                    for (int x = 0; x < 410; ++x) {
                        const auto& e = records[(static_cast<std::size_t>(y) * 410 + x) * 101 + k];
                        map.at<cv::Vec2f>(y, x) = s == 0 ? cv::Vec2f(e.x0, e.y0) : cv::Vec2f(e.x1, e.y1);
                    }
                }
                maps.push_back(map);
            }
        }
    }

    std::unique_ptr<dc::dispersion> make_dispersion() const
    {
        return std::make_unique<dc::dispersion>(records.dispersion, *homography, *lens, parameters.wl_min,
                                                parameters.wl_max, parameters.wl_step, 101, records.channel_offsets);
    }
};

const Engine& engine()
{
    static const Engine made;
    return made;
}

// The bytes any cube build moves: every table record and every frame pixel read, every cube element written; on
// the processing pool, one job per cube row as the processor does.
template <typename Cube>
void floor_pass(const Engine& e, hd::IGenericData& cube, bool with_info)
{
    const auto* lut = static_cast<const unsigned char*>(e.lut->get_const_anonymous());
    const auto* raw = static_cast<const unsigned char*>(e.raw->get_const_anonymous());
    const auto* info = static_cast<const unsigned char*>(e.raw_info->get_const_anonymous());
    auto* out = static_cast<Cube*>(dynamic_cast<hd::GenericData<Cube>&>(cube).memory()->get_mutable());
    const std::size_t row_records = 410 * 101;
    const std::size_t frame_rows_per_job = (1536 + 409) / 410;
    std::vector<std::size_t> rows(410);
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    halvex::common::runOnThreadPool(
        rows,
        [&](std::size_t y) {
            const auto* records = lut + y * row_records * sizeof(dc::lut_data_t);
            std::uint32_t sum = 0;
            for (std::size_t i = 0; i < row_records * sizeof(dc::lut_data_t); i += 64)
                sum += records[i];
            const std::size_t first = y * frame_rows_per_job * 2048 * 2;
            const std::size_t last = std::min<std::size_t>(first + frame_rows_per_job * 2048 * 2, 2048 * 1536 * 2);
            for (std::size_t i = first; i < last; i += 64) {
                sum += raw[i];
                if (with_info)
                    sum += info[i];
            }
            Cube* row = out + y * row_records;
            for (std::size_t i = 0; i < row_records; ++i)
                row[i] = static_cast<Cube>(sum + i);
        },
        halvex::delvane_common::getProcessingThreadPool(), true);
}

template <typename Cube>
std::shared_ptr<hd::IGenericData> empty_cube()
{
    return hd::GenericData<Cube>::create(410, 410, 101, hd::MemoryFactory::FactoryArgs{});
}

// The cube of the generated frame; `Prepared` adds raw info and factors.
template <dc::ProcessingDataType Type, bool Prepared>
void cube_build_halvex(benchmark::State& state)
{
    const Engine& e = engine();
    const dp::CpuLutProcessor processor;
    for (auto _ : state) {
        auto cube = Prepared
                        ? processor.processPrepared(e.raw, e.raw_info, e.factors, e.lut, e.factory, Type, std::nullopt)
                        : processor.process(e.raw, e.lut, e.factory, Type, std::nullopt);
        benchmark::DoNotOptimize(cube.cube.get());
    }
}

template <typename Cube, bool WithInfo>
void cube_build_floor_baseline(benchmark::State& state)
{
    const Engine& e = engine();
    for (auto _ : state) {
        auto cube = empty_cube<Cube>();
        floor_pass<Cube>(e, *cube, WithInfo);
        benchmark::DoNotOptimize(cube.get());
    }
}

void cube_build_remap_baseline(benchmark::State& state)
{
    const Engine& e = engine();
    cv::Mat sampled;
    for (auto _ : state) {
        for (const auto& map : e.maps) {
            cv::remap(e.frame, sampled, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            benchmark::DoNotOptimize(sampled.data);
        }
    }
}

void lut_rebuild_halvex(benchmark::State& state)
{
    const Engine& e = engine();
    dp::DelvaneLutBuilder builder(e.records.lens, e.records.homography);
    float shift = 0.0F;
    for (auto _ : state) {
        // New offsets and a model without cached tables: the dispersion table is computed too.
        auto offsets = *e.records.channel_offsets;
        shift += 0.125F;
        offsets[0].x += shift;
        const auto dispersion = e.make_dispersion();
        const auto lut = builder.buildLut(dc::offsets(offsets, std::nullopt, 1.0, false, std::nullopt, 900.0),
                                          *dispersion);
        benchmark::DoNotOptimize(lut.get());
    }
}

void lut_rebuild_baseline(benchmark::State& state)
{
    const Engine& e = engine();
    const cv::Mat camera = e.records.lens.intrinsics[0];
    const cv::Mat coefficients = (cv::Mat_<double>(1, 5) << -0.05, 0.01, 0.0, 0.0, 0.0);
    cv::Mat map_x;
    cv::Mat map_y;
    for (auto _ : state) {
        for (int i = 0; i < 2 * 101; ++i) {
            cv::initUndistortRectifyMap(camera, coefficients, cv::Mat(), camera, cv::Size(410, 410), CV_32FC1, map_x,
                                        map_y);
            benchmark::DoNotOptimize(map_x.data);
        }
    }
}

constexpr auto u16 = dc::ProcessingDataType::UInt16;
constexpr auto f32 = dc::ProcessingDataType::Float;
BENCHMARK_TEMPLATE2(cube_build_halvex, u16, false)
    ->Name("cube_build_floor/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE2(cube_build_floor_baseline, unsigned short, false)
    ->Name("cube_build_floor/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE2(cube_build_halvex, f32, false)
    ->Name("cube_build_float/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE2(cube_build_floor_baseline, float, false)
    ->Name("cube_build_float/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE2(cube_build_halvex, u16, true)
    ->Name("cube_build_prepared/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE2(cube_build_floor_baseline, unsigned short, true)
    ->Name("cube_build_prepared/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE2(cube_build_halvex, u16, false)
    ->Name("cube_build_remap/halvex")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(cube_build_remap_baseline)->Name("cube_build_remap/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lut_rebuild_halvex)->Name("lut_rebuild/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lut_rebuild_baseline)->Name("lut_rebuild/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
