#pragma once
// The pieces of the distance-offset measurement and generation: the split of the channels into worker ranges, the
// model offsets of a distance, the distance estimates and their trimmed mean, the rectification against the lens
// grid and the cube info layer of a set of offsets.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_common/offsets.hpp>

namespace halvex::delvane_processing::detail {
/// Inclusive channel ranges of `channels` channels for `threads` workers (0 counts as 1): chunks of
/// ceil(channels / threads), each range ending at min(start + chunk, channels - 1).
std::vector<std::pair<std::size_t, std::size_t>> distance_ranges(std::size_t channels, unsigned threads);
/// The progress step ceil(8 / threads) of the first worker (0 threads count as 1).
std::size_t progress_step(unsigned threads);
/// The progress of channel `i` in the range [start, end], percent; a one-channel range is done.
double progress_percent(std::size_t i, std::size_t start, std::size_t end);

/// The model offsets of every channel for an object at `distance` mm, against `reference`.
std::vector<cv::Point2f> offsets_from_distance(const delvane_common::distance_params& params, const std::vector<int>& u,
                                               const std::vector<int>& v, std::size_t reference, double distance);
/// One distance estimate from the offset `offset` of a channel `delta` grid steps from the reference; a negative
/// estimate counts as 100000 mm.
double distance_estimate(double calib_distance, double chn_distance, float offset, int delta);
/// The mean of the sorted estimates from floor(lower * N) to floor(upper * N) - 1; none when that range is empty
/// (logged as a warning).
std::optional<double> trimmed_mean(std::vector<double> estimates, double lower, double upper);

/// The rectification settings, read once per process.
struct rectify_settings {
    bool zero_offset = true;
    bool average_cells = false;
    bool from_intrinsic_distance = true;
    double lower = 0.25;
    double upper = 0.75;
    double corr_angle = 0.0;
};
const rectify_settings& read_rectify_settings();

/// Rotates the measured offsets into the lens grid, estimates the distance and, per `settings`, replaces the offsets
/// by the model offsets of that distance; then rotates back.
delvane_common::offsets rectify(const delvane_common::offsets& raw, std::size_t reference,
                                const delvane_common::lensCalib& lens, const delvane_common::distance_params& params,
                                const rectify_settings& settings);

/// The cube info layer (`width` x `height`, 16-bit): 64 where some shifted and zoomed channel does not fully cover
/// a pixel; all 64, with a warning, when an offset is not finite.
cv::Mat offsets_info(const delvane_common::offsets& offsets, const delvane_common::lensCalib& lens,
                     const delvane_common::homography& projection, int width, int height);
}  // namespace halvex::delvane_processing::detail
