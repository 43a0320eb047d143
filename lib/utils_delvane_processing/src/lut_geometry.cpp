/*
 * Traces pixels of the target plane back to positions on the sensor, channel by channel.
 * channel_geometry first checks the calibration matrices and flattens them into plain
 * coefficients, on which the later steps rely without checking again. A pixel then passes through
 * plane_coordinate, which undoes zoom and offset, normalised_position, which inverts the
 * homography and camera matrix, and distorted_position, which applies the lens distortion and the
 * region's origin. sample_position runs this chain for one channel, while pixel_positions runs it
 * for all channels of a ChannelLanes. The points at which values are rounded to single precision
 * are part of the result.
 */
#include "lut_geometry.hpp"

#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "avx2_available.hpp"
#include "lut_geometry_avx2.hpp"

namespace halvex::delvane_processing::detail {
namespace {
// The reason goes to the debug log only; the caller gets the same general calibration error for
// every refusal.
[[noreturn]] void refuse(const std::string& why)
{
    log_debug("lut refused: " + why);
    throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
}

// Admits just the two depths that element can read.
bool is_real(const cv::Mat& m)
{
    return m.channels() == 1 && (m.depth() == CV_64F || m.depth() == CV_32F);
}

// Does no checking of its own: the matrix must have passed is_real and the indices must lie inside
// it.
double element(const cv::Mat& m, int row, int column)
{
    return m.depth() == CV_64F ? m.at<double>(row, column) : static_cast<double>(m.at<float>(row, column));
}

// Coefficient i of a distortion vector of any orientation; OpenCV's shorter vectors (four coefficients) have no k3.
// x held in single precision. GCC 12's vectoriser drops a pair of such round trips side by side (x and y) at -O2,
// so that an optimised build kept the double; the empty statement makes the float value itself the operand.
double held_single(double x)
{
    // The "x" constraint asks for an SSE register, which ties this function to x86. As an example
    // of the rounding, 0.1 comes back as about 0.1000000015.
    float held = static_cast<float>(x);
    asm("" : "+x"(held));
    return held;
}

double coefficient(const cv::Mat& m, int i)
{
    if (i >= static_cast<int>(m.total()))
        return 0.0;
    // Lays a column vector out as one row, so that a single index serves both orientations.
    const cv::Mat flat = m.reshape(1, 1);
    return element(flat, 0, i);
}
}  // namespace

// The lens decides the number of channels; surplus offsets or homographies are ignored, too few
// are refused. The first unusable matrix throws, so a caller never sees a partly filled list.
std::vector<ChannelGeometry> channel_geometry(const delvane_common::lensCalib& lens,
                                              const delvane_common::homography::data& homography,
                                              const std::vector<cv::Point2f>& offsets)
{
    const std::size_t channels = lens.get_roi_count();
    if (offsets.size() < channels)
        refuse(std::to_string(offsets.size()) + " channel offsets for " + std::to_string(channels) + " channels");
    if (homography.homographies.size() < channels)
        refuse(std::to_string(homography.homographies.size()) + " homographies for " + std::to_string(channels) +
               " channels");
    std::vector<ChannelGeometry> out(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        const cv::Mat& m = homography.homographies[c];
        const cv::Mat& k = lens.get_intrinsics()[c];
        const cv::Mat& d = lens.get_distcoeff()[c];
        // Only the top two rows are read here, so a 2x3 matrix passes as well; the homography is
        // used as an affine map.
        if (!is_real(m) || m.rows < 2 || m.cols < 3)
            refuse("the homography of channel " + std::to_string(c) + " is no 3x3 real matrix");
        if (!is_real(k) || k.rows < 2 || k.cols < 3)
            refuse("the camera matrix of channel " + std::to_string(c) + " is no 3x3 real matrix");
        // An empty matrix is allowed and leaves the distortion fields at their defaults. Otherwise
        // four values are the minimum, since k1, k2, p1 and p2 are read in that order, before k3.
        if (!d.empty() && (!is_real(d) || d.total() < 4 || (d.rows != 1 && d.cols != 1)))
            refuse("the distortion coefficients of channel " + std::to_string(c) + " are no real vector");
        ChannelGeometry& g = out[c];
        g.offset_x = offsets[c].x;
        g.offset_y = offsets[c].y;
        g.m00 = element(m, 0, 0);
        g.m01 = element(m, 0, 1);
        g.m02 = element(m, 0, 2);
        g.m10 = element(m, 1, 0);
        g.m11 = element(m, 1, 1);
        g.m12 = element(m, 1, 2);
        // Constant terms of the inverse affine map, still multiplied by the determinant. For rows
        // (2, 0, 10) and (0, 4, 20) both are -40 and the determinant is 8, so normalised_position
        // takes u = 14 to (-40 + 4 * 14) / 8 = 2, and indeed 2 * 2 + 10 = 14.
        g.inverse_x = g.m01 * g.m12 - g.m02 * g.m11;
        g.inverse_y = g.m02 * g.m10 - g.m12 * g.m00;
        g.determinant = g.m00 * g.m11 - g.m01 * g.m10;
        g.fx = element(k, 0, 0);
        g.cx = element(k, 0, 2);
        g.fy = element(k, 1, 1);
        g.cy = element(k, 1, 2);
        if (!d.empty()) {
            g.k1 = coefficient(d, 0);
            g.k2 = coefficient(d, 1);
            g.p1 = coefficient(d, 2);
            g.p2 = coefficient(d, 3);
            g.k3 = coefficient(d, 4);
        }
        g.roi_x = static_cast<float>(lens.get_rois()[c].x);
        g.roi_y = static_cast<float>(lens.get_rois()[c].y);
    }
    return out;
}

// Solves the projection for the plane coordinate; zoom must not be 0. With zoom 1 the result is x
// - shift.
float plane_coordinate(float offset, int target_origin, int target_extent, double zoom, int x)
{
    // The projection shifts by the offset and zooms about the centre of the target region.
    const float shift = offset - static_cast<float>(target_origin);
    // With shift 5, extent 100 and zoom 2, the centre x = 50 gives (50 - (10 - 50)) / 2 = 45: the
    // centre stays put under zoom and only the shift moves it.
    return static_cast<float>((x - (static_cast<double>(shift) * zoom + target_extent * 0.5 * (1.0 - zoom))) / zoom);
}

NormalisedPosition normalised_position(const ChannelGeometry& g, float u, float v)
{
    // The inverse of the homography's affine part, then the camera matrix.
    const double X = held_single((g.inverse_x + g.m11 * u - g.m01 * v) / g.determinant);
    const double Y = held_single((g.inverse_y - g.m10 * u + g.m00 * v) / g.determinant);
    return {(X - g.cx) / g.fx, (Y - g.cy) / g.fy};
}

// With single_precision the normalised coordinates are rounded first. Both variants describe the
// same point and differ only by that rounding.
cv::Point2f distorted_position(const ChannelGeometry& g, NormalisedPosition n, bool single_precision)
{
    double xn = n.xn;
    double yn = n.yn;
    if (single_precision) {
        xn = held_single(xn);
        yn = held_single(yn);
    }
    // The lens distortion, from undistorted to distorted region coordinates.
    const double r2 = xn * xn + yn * yn;
    // For xn = 0.5, yn = 0, k1 = 0.1 and the other coefficients 0, r2 is 0.25 and radial 1.025;
    // with fx = 1000 and cx = 500, xd becomes 1012.5.
    const double radial = 1.0 + g.k1 * r2 + g.k2 * r2 * r2 + g.k3 * r2 * r2 * r2;
    const auto xd = static_cast<float>((xn * radial + 2.0 * g.p1 * xn * yn + g.p2 * (r2 + 2.0 * xn * xn)) * g.fx +
                                       g.cx);
    const auto yd = static_cast<float>((yn * radial + g.p1 * (r2 + 2.0 * yn * yn) + 2.0 * g.p2 * xn * yn) * g.fy +
                                       g.cy);
    return {xd + g.roi_x, yd + g.roi_y};
}

// The length is rounded up to a multiple of `lane`: if that were 4, 9 channels would give 12
// entries and 8 would stay 8.
ChannelLanes::ChannelLanes(const std::vector<ChannelGeometry>& list)
    : channels(list), padded((list.size() + lane - 1) / lane * lane)
{
    const ChannelGeometry identity;  // the padding: a point maps onto itself, nothing divides by 0
    for (std::size_t c = 0; c < padded; ++c) {
        const ChannelGeometry& g = c < list.size() ? list[c] : identity;
        inverse_x.push_back(g.inverse_x);
        inverse_y.push_back(g.inverse_y);
        determinant.push_back(g.determinant);
        m00.push_back(g.m00);
        m01.push_back(g.m01);
        m10.push_back(g.m10);
        m11.push_back(g.m11);
        fx.push_back(g.fx);
        cx.push_back(g.cx);
        fy.push_back(g.fy);
        cy.push_back(g.cy);
        k1.push_back(g.k1);
        k2.push_back(g.k2);
        k3.push_back(g.k3);
        p1.push_back(g.p1);
        p2.push_back(g.p2);
        // Doubling is exact, so these equal the 2.0 * p1 and 2.0 * p2 that distorted_position
        // forms first in its products.
        two_p1.push_back(2.0 * g.p1);
        two_p2.push_back(2.0 * g.p2);
        roi_x.push_back(g.roi_x);
        roi_y.push_back(g.roi_y);
    }
}

// Computes the normalised position once per channel and distorts it twice, unrounded for the first
// sample and rounded for the second. Entries past the real channels are left as they were.
void pixel_positions_scalar(const ChannelLanes& lanes, const float* u, const float* v, float* first_x, float* first_y,
                            float* second_x, float* second_y)
{
    for (std::size_t c = 0; c < lanes.channels.size(); ++c) {
        const ChannelGeometry& g = lanes.channels[c];
        const NormalisedPosition n = normalised_position(g, u[c], v[c]);
        const cv::Point2f first = distorted_position(g, n, false);
        const cv::Point2f second = distorted_position(g, n, true);
        first_x[c] = first.x;
        first_y[c] = first.y;
        second_x[c] = second.x;
        second_y[c] = second.y;
    }
}

// The path is chosen at run time, so inputs and outputs need lanes.padded entries, as PlaneAxes
// and PixelSamples provide, even though the scalar path uses fewer.
void pixel_positions(const ChannelLanes& lanes, const float* u, const float* v, float* first_x, float* first_y,
                     float* second_x, float* second_y)
{
    if (avx2_available())
        pixel_positions_avx2(lanes, u, v, first_x, first_y, second_x, second_y);
    else
        pixel_positions_scalar(lanes, u, v, first_x, first_y, second_x, second_y);
}

// Follows the same steps as pixel_positions_scalar, for a single channel and without needing
// lanes.
cv::Point2f sample_position(const ChannelGeometry& g, const cv::Rect& target, double zoom, int x, int y,
                            bool single_precision)
{
    const float u = plane_coordinate(g.offset_x, target.x, target.width, zoom, x);
    const float v = plane_coordinate(g.offset_y, target.y, target.height, zoom, y);
    return distorted_position(g, normalised_position(g, u, v), single_precision);
}
}  // namespace halvex::delvane_processing::detail
