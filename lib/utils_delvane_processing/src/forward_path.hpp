#pragma once
// The forward cubalize path of the calibration facade: channels lens-corrected and projected one job per channel,
// their saturation flags and the offsets' info bits gathered into one info image; and the checks of its inputs.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <opencv2/core/mat.hpp>

#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_common/processing_data_type.hpp>
#include <halvex/delvane_processing/calibration.hpp>

namespace halvex::delvane_processing::detail {
/// Projects `channel` or every channel of `frame` on the processing pool; the info image holds 1 where a projected
/// sample is saturated (above 253 for 8-bit frames, above 4090 otherwise) ORed with the offsets' info image.
calibration::forward_result project_channels(const delvane_common::lensCalib& lens,
                                             const delvane_common::homography& projection, const cv::Mat& frame,
                                             const delvane_common::offsets* offsets,
                                             std::optional<std::uint64_t> channel);
/// The forward cube (element type of the raw frame) in the element type `type` asks for, by the table processors'
/// rules: 8-bit values count 16 times on the 12-bit scale; 8-bit cubes hold the 12-bit value shifted right by 4.
/// Throws exception_invalid_argument for a type outside the four.
cv::Mat to_cube_type(const cv::Mat& cube, int raw_depth, delvane_common::ProcessingDataType type);
/// Refuses channel offsets with fewer entries than `channels` physical channels.
void check_channel_offsets(const delvane_common::offsets& offsets, std::size_t channels, const char* operation);
/// Refuses a single-channel index at or beyond `channels`.
void check_channel_index(std::optional<std::uint64_t> channel, std::uint64_t channels, const char* operation);
}  // namespace halvex::delvane_processing::detail
