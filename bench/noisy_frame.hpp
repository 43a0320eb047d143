#pragma once
// The raw frame of a synthetic Delvane calibration with noise on it, so that no value repeats conveniently.
#include <opencv2/core.hpp>

#include "delvane_synth.hpp"

namespace vurex_bench {
/// make_raw_frame of `parameters` (default options) plus uniform noise of 0 to 63 counts.
inline cv::Mat noisy_raw_frame(const halvex::tools::synth::DelvaneParameters& parameters)
{
    cv::Mat frame = halvex::tools::synth::make_raw_frame(parameters, halvex::tools::synth::RawFrameOptions{});
    cv::Mat noise(frame.size(), CV_16UC1);
    cv::randu(noise, 0, 64);
    frame += noise;
    return frame;
}
}  // namespace vurex_bench
