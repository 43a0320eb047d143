// The calibration facade: a 2048 x 1536 16-bit frame of a synthetic Delvane calibration
// (4 x 3 channels, 410 x 410 x 101 cube).
//
//   forward_cubalize     the forward algorithm (one processing-pool job per channel, then the dispersion table),
//                        against the same OpenCV calls (remap, warpPerspective, warpAffine per channel) in a plain
//                        parallel loop followed by the same dispersion step: the cost of the pool and the batch
//   calculate_offsets    the distance-offset measurement, against its OpenCV steps (the projection as above, then
//                        Canny, warpAffine, resize and filter2D per channel) in a plain loop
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
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_processing/calibration.hpp>

#include "delvane_synth.hpp"
#include "processing_threads.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace hd = halvex::data;
namespace synth = halvex::tools::synth;

struct Facade {
    synth::DelvaneParameters parameters;
    synth::DelvaneRecords records;
    dc::offsets factory;
    std::unique_ptr<dp::calibration> facade;
    std::unique_ptr<dc::lensCalib> lens;
    std::unique_ptr<dc::homography> homography;
    std::unique_ptr<dc::dispersion> dispersion;
    cv::Mat frame;
    std::shared_ptr<const hd::IGenericData> raw;
    std::vector<std::pair<cv::Mat, cv::Mat>> undistort;  // per channel, for the baselines
    std::vector<cv::Mat> to_target;                      // per channel: homography into the target region

    Facade()
    {
        halvex::set_global_loglevel(halvex::common::level::warning);
        const int threads = processing_threads();
        auto& settings = halvex::common::settings_file::instance("");
        settings.force_property("processing_thread_count", std::to_string(threads));
        settings.force_property("force_cubalize_algorithm", "forward");
        cv::setNumThreads(threads);

        parameters.sensor = {2048, 1536};
        parameters.roi_grid = {4, 3};
        parameters.target = {410, 410};
        parameters.wl_min = 450;
        parameters.wl_max = 950;
        parameters.wl_step = 5;
        parameters.map_mode = 1;
        records = synth::make_delvane_records(parameters);
        factory = dc::offsets(records.channel_offsets, std::nullopt, 1.0, true, std::nullopt, 1000.0);
        facade = std::make_unique<dp::calibration>(records.lens, records.homography, records.dispersion, 450, 950, 5,
                                                   101, factory, nullptr, false);
        lens = std::make_unique<dc::lensCalib>(records.lens);
        homography = std::make_unique<dc::homography>(records.homography);
        dispersion = std::make_unique<dc::dispersion>(records.dispersion, *homography, *lens, 450, 950, 5, 101,
                                                      records.channel_offsets);

        synth::RawFrameOptions options;
        frame = synth::make_raw_frame(parameters, options);
        cv::Mat texture(frame.size(), CV_16UC1);
        cv::randu(texture, 0, 1024);
        cv::GaussianBlur(texture, texture, cv::Size(9, 9), 2.0);
        frame += texture;  // a textured target, so the edges are not empty
        raw = hd::genericdata_from_mat(frame, false)->freeze();

        const cv::Point target = records.homography.target_roi.tl();
        for (std::size_t i = 0; i < records.lens.roi.size(); ++i) {
            cv::Mat map1;
            cv::Mat map2;
            cv::initUndistortRectifyMap(lens->get_intrinsics()[i], lens->get_distcoeff()[i], cv::Mat(),
                                        lens->get_intrinsics()[i], records.lens.roi[i].size(), CV_32FC1, map1, map2);
            undistort.emplace_back(map1, map2);
            cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, -target.x, 0, 1, -target.y, 0, 0, 1);
            to_target.push_back(shift * records.homography.homographies[i]);
        }
        // Both sides compute their dispersion table on first use; the figures are of frames after that.
        facade->cubalize(raw, factory, dc::ProcessingDataType::UInt16);
        dispersion->preCalcDispersionCache(records.channel_offsets, *homography, *lens);
    }

    // One channel as the forward path makes it: undistorted, projected, shifted by its offset.
    cv::Mat project(std::size_t i, cv::Point2f offset) const
    {
        cv::Mat corrected;
        cv::remap(frame(records.lens.roi[i]), corrected, undistort[i].first, undistort[i].second, cv::INTER_LINEAR);
        cv::Mat plane;
        cv::warpPerspective(corrected, plane, to_target[i], parameters.target, cv::INTER_LINEAR);
        const cv::Mat affine = (cv::Mat_<double>(2, 3) << 1, 0, offset.x, 0, 1, offset.y);
        cv::Mat shifted;
        cv::warpAffine(plane, shifted, affine, parameters.target, cv::INTER_LINEAR);
        return shifted;
    }
};

const Facade& facade()
{
    static const Facade made;
    return made;
}

void forward_cubalize_halvex(benchmark::State& state)
{
    const auto& f = facade();
    for (auto _ : state) {
        auto result = f.facade->cubalize(f.raw, f.factory, dc::ProcessingDataType::UInt16);
        benchmark::DoNotOptimize(result.cube.get());
    }
}

void forward_cubalize_baseline(benchmark::State& state)
{
    const auto& f = facade();
    const auto& offsets = *f.records.channel_offsets;
    for (auto _ : state) {
        std::vector<dc::projected_channel> channels(offsets.size());
        cv::parallel_for_(cv::Range(0, static_cast<int>(offsets.size())), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i)
                channels[static_cast<std::size_t>(i)] = {f.project(static_cast<std::size_t>(i), offsets[i]),
                                                         static_cast<std::uint64_t>(i)};
        });
        auto cube = f.dispersion->correct_dispersion(channels, f.records.channel_offsets, *f.homography, *f.lens, 1.0);
        benchmark::DoNotOptimize(cube.get());
    }
}

void calculate_offsets_halvex(benchmark::State& state)
{
    const auto& f = facade();
    for (auto _ : state) {
        auto result = f.facade->calculateOffsets(f.frame, 5, {1.0, 1.0}, 1.0);
        benchmark::DoNotOptimize(&result);
    }
}

void calculate_offsets_baseline(benchmark::State& state)
{
    const auto& f = facade();
    const cv::Mat scale = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0);
    const auto edges = [&](const cv::Mat& image) {
        cv::Mat bytes;
        image.convertTo(bytes, CV_8U, 1.0 / 16.0);
        const double m = cv::mean(bytes)[0];
        cv::Mat canny;
        cv::Canny(bytes, canny, 0.67 * m, std::min(255.0, 1.33 * m), 3, false);
        cv::Mat as_float;
        canny.convertTo(as_float, CV_32F);
        cv::Mat warped;
        cv::warpAffine(as_float, warped, scale, as_float.size(), cv::INTER_LINEAR);
        cv::Mat resized;
        cv::resize(warped, resized, cv::Size(), 1.0, 1.0, cv::INTER_LINEAR);
        return resized;
    };
    for (auto _ : state) {
        const std::size_t count = f.records.lens.roi.size();
        std::vector<cv::Mat> projected(count);
        for (std::size_t i = 0; i < count; ++i)
            projected[i] = f.project(i, cv::Point2f(0.0f, 0.0f));
        const cv::Mat reference = edges(projected[5]);
        for (std::size_t i = 0; i < count; ++i) {
            if (i == 5)
                continue;
            cv::Mat correlation;
            cv::filter2D(reference, correlation, -1, edges(projected[i]));
            double peak = 0.0;
            cv::minMaxLoc(correlation, nullptr, &peak);
            benchmark::DoNotOptimize(peak);
        }
    }
}
}  // namespace

BENCHMARK(forward_cubalize_halvex)->Name("forward_cubalize/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(forward_cubalize_baseline)->Name("forward_cubalize/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(calculate_offsets_halvex)->Name("calculate_offsets/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(calculate_offsets_baseline)->Name("calculate_offsets/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
