// The cubalize engine's GPU route on the CPU stand-in: a 2048 x 1536 16-bit frame through a 410 x 410 x 101
// look-up table of a synthetic Delvane calibration (4 x 3 channels).
//
//   cubalize_kernel   the 16-bit cube and info layer through the GPU processor on the stand-in (eager streams, the
//                     cube read back to the host), against the host processor on all processing threads
//
// The stand-in's workers and the processing pool have the hardware threads unless HALVEX_CUDA_WORKERS and
// VUREX_BENCH_PROCESSING_THREADS say otherwise. Build with -DVUREX_KERNEL_CHECKS=OFF: the race check's access
// records would be measured otherwise.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/cuda/delvane/gpu_lut_processor.hpp>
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

struct Scene {
    dc::offsets factory;
    std::shared_ptr<const hd::IGenericData> lut;
    std::shared_ptr<const hd::IGenericData> raw;

    Scene()
    {
        halvex::set_global_loglevel(halvex::common::level::warning);
        halvex::cuda::data::register_cuda_memory_provider();
        halvex::common::settings_file::instance("").force_property("processing_thread_count",
                                                                   std::to_string(processing_threads()));
        synth::DelvaneParameters parameters;
        parameters.sensor = {2048, 1536};
        parameters.roi_grid = {4, 3};
        parameters.target = {410, 410};
        parameters.wl_min = 450;
        parameters.wl_max = 950;
        parameters.wl_step = 5;
        parameters.map_mode = 1;
        const auto records = synth::make_delvane_records(parameters);
        const dc::lensCalib lens(records.lens);
        const dc::homography homography(records.homography);
        const dc::dispersion dispersion(records.dispersion, homography, lens, parameters.wl_min, parameters.wl_max,
                                        parameters.wl_step, 101, records.channel_offsets);
        factory = dc::offsets(records.channel_offsets, std::nullopt, 1.0, true, std::nullopt, 1000.0);
        dp::DelvaneLutBuilder builder(records.lens, records.homography);
        lut = builder.buildLut(factory, dispersion)->freeze();
        cv::Mat frame = synth::make_raw_frame(parameters, synth::RawFrameOptions{});
        cv::Mat noise(frame.size(), CV_16UC1);
        cv::randu(noise, 0, 64);
        frame += noise;
        raw = hd::genericdata_from_mat(frame, false)->freeze();
        // The GPU processor moves frame and table to the device at its first call; they stay there.
        raw->moveTo(hd::MemoryFactory::FactoryArgs{hd::CudaOptimized});
        lut->moveTo(hd::MemoryFactory::FactoryArgs{hd::CudaOptimized});
    }
};

const Scene& scene()
{
    // Never destroyed: its device blocks would go back to memory pools that exit has already torn down.
    static const Scene* const made = new Scene;
    return *made;
}

void cubalize_kernel_halvex(benchmark::State& state)
{
    const Scene& s = scene();
    const halvex::cuda::delvane::GpuLutProcessor processor;
    for (auto _ : state) {
        const auto result = processor.process(s.raw, s.lut, s.factory, dc::ProcessingDataType::UInt16, std::nullopt);
        benchmark::DoNotOptimize(result.cube->get_const_anonymous());  // waits for the kernels
        benchmark::DoNotOptimize(result.info->get_const_anonymous());
    }
}

void cubalize_kernel_baseline(benchmark::State& state)
{
    const Scene& s = scene();
    const dp::CpuLutProcessor processor;
    for (auto _ : state) {
        const auto result = processor.process(s.raw, s.lut, s.factory, dc::ProcessingDataType::UInt16, std::nullopt);
        benchmark::DoNotOptimize(result.cube.get());
    }
}

}  // namespace

BENCHMARK(cubalize_kernel_halvex)->Name("cubalize_kernel/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cubalize_kernel_baseline)->Name("cubalize_kernel/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
