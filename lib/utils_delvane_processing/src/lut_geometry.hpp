#pragma once
// The inverse camera geometry of the lens variant: from a cube pixel back to the sensor position a channel sees it
// at, in the precisions the tables have always been built with (so a rebuilt table matches an earlier one).
#include <cstddef>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lens_calib.hpp>

namespace halvex::delvane_processing::detail {
/// What the position of one channel's samples depends on.
struct ChannelGeometry {
    float offset_x = 0.0F;  ///< channel offset on the common plane
    float offset_y = 0.0F;
    double m00 = 1, m01 = 0, m02 = 0, m10 = 0, m11 = 1, m12 = 0;  ///< affine part of the homography
    /// The inverse's constant terms and determinant: m01 m12 - m02 m11, m02 m10 - m12 m00, m00 m11 - m01 m10.
    double inverse_x = 0, inverse_y = 0, determinant = 1;
    double fx = 1, cx = 0, fy = 1, cy = 0;          ///< camera matrix
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;  ///< distortion coefficients
    float roi_x = 0.0F;                             ///< the region's origin on the sensor
    float roi_y = 0.0F;
};

/// The geometry of every channel of `lens` with its offset (one per channel). Throws
/// exception_corrupted_calibration, after a debug line saying why, for fewer offsets or homographies than channels
/// and for matrices of another shape or element type than 64-bit or 32-bit float.
std::vector<ChannelGeometry> channel_geometry(const delvane_common::lensCalib& lens,
                                              const delvane_common::homography::data& homography,
                                              const std::vector<cv::Point2f>& offsets);

/// The plane coordinate u of cube column `x` in a channel at zoom `zoom` about the target region (v of row `y` with
/// the offset's y, the region's y and height).
float plane_coordinate(float offset, int target_origin, int target_extent, double zoom, int x);

/// Lens coordinates normalised by the camera matrix, in double precision.
struct NormalisedPosition {
    double xn = 0;
    double yn = 0;
};
/// The normalised coordinates of plane position (u, v) in a channel: the inverse homography, the camera matrix.
NormalisedPosition normalised_position(const ChannelGeometry& channel, float u, float v);
/// The sensor position of normalised coordinates: the lens distortion (the coordinates held in single precision first
/// with `single_precision`), the region's origin.
cv::Point2f distorted_position(const ChannelGeometry& channel, NormalisedPosition n, bool single_precision);

/// The geometry of every channel as arrays over the channel index, padded to whole lanes of four with channels that
/// map a point onto itself, so that one pixel's positions in all channels are computed side by side.
struct ChannelLanes {
    static constexpr std::size_t lane = 4;
    explicit ChannelLanes(const std::vector<ChannelGeometry>& channels);

    std::vector<ChannelGeometry> channels;  ///< as given, for the one-by-one route
    std::size_t padded = 0;                 ///< channels rounded up to whole lanes
    std::vector<double> inverse_x, inverse_y, determinant, m00, m01, m10, m11;
    std::vector<double> fx, cx, fy, cy, k1, k2, k3, p1, p2;
    std::vector<double> two_p1, two_p2;  ///< 2 p1 and 2 p2, the first product of those terms
    std::vector<float> roi_x, roi_y;
};

/// One pixel's sample positions in every channel: `u` and `v` hold each channel's plane coordinates, and channel c's
/// positions go to first_x[c], first_y[c] (normalised coordinates in double precision) and second_x[c], second_y[c]
/// (held in single precision), bit for bit as sample_position gives them. Every array has `padded` values (the
/// padding lanes are written too). Four channels at a time with AVX2 where the processor has it, the same operations
/// in the same order.
void pixel_positions(const ChannelLanes& lanes, const float* u, const float* v, float* first_x, float* first_y,
                     float* second_x, float* second_y);

/// pixel_positions one channel after the other, on any processor.
void pixel_positions_scalar(const ChannelLanes& lanes, const float* u, const float* v, float* first_x, float* first_y,
                            float* second_x, float* second_y);

/// The sample position of cube pixel (x, y) in a channel: the plane position at zoom `zoom` about the target region
/// `target`, the inverse homography, the lens distortion, the region's origin. The normalised coordinates stay in
/// double precision for the first sample of a record and are held in single precision for the second
/// (`single_precision`), as the tables have always been built.
cv::Point2f sample_position(const ChannelGeometry& channel, const cv::Rect& target, double zoom, int x, int y,
                            bool single_precision);
}  // namespace halvex::delvane_processing::detail
