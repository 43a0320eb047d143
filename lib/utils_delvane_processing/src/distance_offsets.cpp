/*
 * Turns measured per-channel offsets into an object distance, and a distance into the offsets it
 * implies. rectify drives the chain: it rotates the offsets into the lens grid, zeroes or averages
 * them if asked, estimates a distance from every non-zero grid step, takes the trimmed mean, may
 * put model offsets in place of the measured ones, and rotates back. Separate helpers split
 * channels among workers, scale their progress and mark cube pixels that shifted channels leave
 * uncovered.
 */
#include "distance_offsets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string>

#include <opencv2/core.hpp>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>

#include "fixed_text.hpp"

namespace halvex::delvane_processing::detail {
namespace dc = delvane_common;

namespace {
constexpr double pi = 3.141592653589793;

// Values are logged before the bounds are checked, so the log shows them as configured. The bounds
// test is a negated condition so that NaN, which fails every comparison, is caught too.
rectify_settings load_settings()
{
    const auto& store = common::settings_file::instance("");
    rectify_settings s;
    s.zero_offset = store.get<bool>("PallidonCalibDistSetZeroOffset", true);
    s.average_cells = store.get<bool>("PallidonCalibDistAvgCellOffsets", false);
    s.from_intrinsic_distance = store.get<bool>("PallidonCalibDistOffsetsFromIntrinsicDistance", true);
    s.lower = store.get<double>("PallidonCalibDistOffsetsIntrinsicDistancePercentileLowerBound", 0.25);
    s.upper = store.get<double>("PallidonCalibDistOffsetsIntrinsicDistancePercentileUpperBound", 0.75);
    s.corr_angle = store.get<double>("PallidonCalibDistCorrAngle", 0.0);
    log_debug("PallidonCalibDistSetZeroOffset = " + std::to_string(static_cast<int>(s.zero_offset)));
    log_debug("PallidonCalibDistAvgCellOffsets = " + std::to_string(static_cast<int>(s.average_cells)));
    log_debug("PallidonCalibDistOffsetsFromIntrinsicDistance = " +
              std::to_string(static_cast<int>(s.from_intrinsic_distance)));
    log_debug("PallidonCalibDistOffsetsIntrinsicDistancePercentileLowerBound = " + fixed(s.lower));
    log_debug("PallidonCalibDistOffsetsIntrinsicDistancePercentileUpperBound = " + fixed(s.upper));
    log_debug("PallidonCalibDistCorrAngle [degree] = " + fixed(s.corr_angle));
    // Bounds outside 0 <= lower <= upper <= 1 would index outside the estimate list.
    if (!(s.lower >= 0.0 && s.lower <= s.upper && s.upper <= 1.0)) {
        log_warning(wformat(translate("Percentile bounds {1,num=fix,p=6} and {2,num=fix,p=6} are not within 0 <= lower "
                                      "<= upper <= 1; using 0.25 and 0.75.")) %
                        s.lower % s.upper,
                    "vurex_libs");
        // Both bounds are replaced even if just one is out of range, which keeps them ordered.
        s.lower = 0.25;
        s.upper = 0.75;
    }
    return s;
}

// Rotates each offset by theta as a point at its channel's region origin relative to the reference's.
void rotate(std::vector<cv::Point2f>& points, const std::vector<cv::Rect>& rois, std::size_t count,
            std::size_t reference, double theta)
{
    const double x_r = rois.at(reference).x;
    const double y_r = rois.at(reference).y;
    for (std::size_t i = 0; i < count; ++i) {
        const cv::Point2f p = points.at(i);
        const double r_x = rois.at(i).x;
        const double r_y = rois.at(i).y;
        // The channel's place relative to the reference is added before the turn and removed after
        // it, which leaves an offset again. At 90 degrees, a zero offset of a channel 100 along x
        // from the reference becomes about (-100, 100).
        const double a = p.x + r_x - x_r;
        const double b = p.y + r_y - y_r;
        const auto rx = static_cast<float>(a * std::cos(theta) - b * std::sin(theta));
        const auto ry = static_cast<float>(a * std::sin(theta) + b * std::cos(theta));
        points[i] = cv::Point2f(static_cast<float>(rx + x_r - r_x), static_cast<float>(ry + y_r - r_y));
    }
}

// Gives points with the same index value their mean on one axis and leaves the other axis alone:
// index {0, 0, 1} with x {1, 3, 5} gives {2, 2, 5}. Needs at least as many points as index
// entries.
void average_cells(std::vector<cv::Point2f>& points, const std::vector<int>& index, bool x_axis)
{
    const int largest = index.empty() ? 0 : std::max(0, *std::max_element(index.begin(), index.end()));
    for (int k = 0; k <= largest; ++k) {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < index.size(); ++i) {
            if (index[i] == k) {
                sum += x_axis ? points[i].x : points[i].y;
                ++n;
            }
        }
        if (n == 0)
            continue;
        const auto mean = static_cast<float>(sum / static_cast<double>(n));
        for (std::size_t i = 0; i < index.size(); ++i) {
            if (index[i] == k)
                (x_axis ? points[i].x : points[i].y) = mean;
        }
    }
}
}  // namespace

// Both ends are inclusive, so a full range holds chunk + 1 channels and there can be fewer ranges
// than threads: 10 channels on 4 threads give chunk 3 and the ranges 0-3, 4-7 and 8-9. With 0
// channels the loop is not entered, so channels - 1 cannot wrap.
std::vector<std::pair<std::size_t, std::size_t>> distance_ranges(std::size_t channels, unsigned threads)
{
    const std::size_t n = std::max(1U, threads);
    const std::size_t chunk = (channels + n - 1) / n;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t start = 0; start < channels;) {
        const std::size_t end = std::min(start + chunk, channels - 1);
        ranges.emplace_back(start, end);
        start = end + 1;
    }
    return ranges;
}

std::size_t progress_step(unsigned threads)
{
    const std::size_t n = std::max(1U, threads);
    return (8 + n - 1) / n;
}

double progress_percent(std::size_t i, std::size_t start, std::size_t end)
{
    if (end == start)
        return 100.0;
    return static_cast<double>(i) * 100.0 / static_cast<double>(end - start);
}

// Each axis is du * chn_distance * (calib_distance / distance - 1), so offsets vanish at the
// calibration distance. With calib_distance 1000, chn_distance 10, distance 2000 and du 2, x is 10
// - 20 = -10. The distance must not be 0.
std::vector<cv::Point2f> offsets_from_distance(const dc::distance_params& params, const std::vector<int>& u,
                                               const std::vector<int>& v, std::size_t reference, double distance)
{
    const int u_ref = u.at(reference);
    const int v_ref = v.at(reference);
    std::vector<cv::Point2f> points(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        const double du = u_ref - u[i];
        const double dv = v_ref - v.at(i);
        const double x = params.calib_distance * (du * params.chn_distance) / distance - du * params.chn_distance;
        const double y = params.calib_distanceY * (dv * params.chn_distanceY) / distance - dv * params.chn_distanceY;
        points[i] = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
    }
    return points;
}

// Inverts offsets_from_distance on one axis: offset -10 over delta 2 is -5 per step, and 1000 * 10
// / (-5 + 10) is 2000 again. delta must not be 0; rectify skips such channels.
double distance_estimate(double calib_distance, double chn_distance, float offset, int delta)
{
    const float per_step = offset / static_cast<float>(delta);
    const double d = calib_distance * chn_distance / (static_cast<double>(per_step) + chn_distance);
    // A negative result would sort ahead of the near distances; the large value moves it towards
    // the far end, where trimming can drop it.
    return d < 0.0 ? 100000.0 : d;
}

std::optional<double> trimmed_mean(std::vector<double> estimates, double lower, double upper)
{
    std::sort(estimates.begin(), estimates.end());
    const auto n = static_cast<double>(estimates.size());
    // Eight estimates with bounds 0.25 and 0.75 give lo 2 and hi 6, so the middle four count. An
    // empty list, or a single estimate with these bounds, gives an empty range.
    const auto lo = static_cast<std::size_t>(std::floor(lower * n));
    const auto hi = static_cast<std::size_t>(std::floor(upper * n));
    if (hi == lo) {
        log_warning(wformat(translate("Calculate Distance - range is empty ({1} - {2}).")) % wide_fixed(lower) %
                        wide_fixed(upper),
                    "vurex_libs");
        return std::nullopt;
    }
    const double sum = std::accumulate(estimates.begin() + static_cast<std::ptrdiff_t>(lo),
                                       estimates.begin() + static_cast<std::ptrdiff_t>(hi), 0.0);
    return sum / static_cast<double>(hi - lo);
}

const rectify_settings& read_rectify_settings()
{
    // Initialised on the first call, which the language makes thread-safe; later changes in the
    // store do not reach this object.
    static const rectify_settings settings = load_settings();
    return settings;
}

dc::offsets rectify(const dc::offsets& raw, std::size_t reference, const dc::lensCalib& lens,
                    const dc::distance_params& params, const rectify_settings& settings)
{
    const auto& u = lens.get_u();
    const auto& v = lens.get_v();
    const int u_ref = u.at(reference);
    const int v_ref = v.at(reference);
    const double angle = lens.get_angle();
    log_debug("intrinsic angle: " + fixed(settings.corr_angle));
    log_debug("extrinsic angle: " + fixed(angle));
    log_debug("total angle: " + fixed(angle + settings.corr_angle));

    std::vector<cv::Point2f> points = raw.get_cube_offsets().value();
    // Grid steps in u and v are compared with x and y offsets from here to the second rotation, so
    // both must share the same axes. The angles are in degrees until this conversion.
    rotate(points, lens.get_rois(), u.size(), reference, (angle + settings.corr_angle) * pi / 180.0);
    // The model gives channels in the reference's column an x offset of 0, and those in its row a
    // y offset of 0; this forces the measured offsets to agree.
    if (settings.zero_offset) {
        for (std::size_t i = 0; i < u.size(); ++i) {
            if (u[i] == u_ref)
                points[i].x = 0.0f;
            if (v.at(i) == v_ref)
                points[i].y = 0.0f;
        }
    }
    if (settings.average_cells) {
        average_cells(points, u, true);
        average_cells(points, v, false);
    }
    // A channel adds one estimate per axis on which it differs from the reference. In a 2 x 2 grid
    // that makes four: two from the diagonal channel and one from each of the other two.
    std::vector<double> estimates;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const int du = u_ref - u[i];
        if (du != 0)
            estimates.push_back(distance_estimate(params.calib_distance, params.chn_distance, points[i].x, du));
        const int dv = v_ref - v.at(i);
        if (dv != 0)
            estimates.push_back(distance_estimate(params.calib_distanceY, params.chn_distanceY, points[i].y, dv));
    }
    // Stays -1 in the result when no estimate survives the trimming; the points then keep their
    // measured, possibly zeroed or averaged, values.
    double distance = -1.0;
    if (const auto mean = trimmed_mean(estimates, settings.lower, settings.upper)) {
        distance = *mean;
        log_info(wformat(translate("Estimated distance: {1,num=fix,p=2} mm.")) % distance, "vurex_libs");
        if (settings.from_intrinsic_distance)
            points = offsets_from_distance(params, u, v, reference, distance);
    }
    // Model offsets are in grid axes as well, so they need the turn back just as the measured ones
    // do.
    rotate(points, lens.get_rois(), u.size(), reference, (-settings.corr_angle - angle) * pi / 180.0);
    return {points, raw.get_pan_offset(), raw.get_zoom(), raw.is_factory(), raw.get_pan_dist_zoom(), distance};
}

cv::Mat offsets_info(const dc::offsets& offsets, const dc::lensCalib& lens, const dc::homography& projection, int width,
                     int height)
{
    cv::Mat layer = cv::Mat::zeros(height, width, CV_16U);
    // A constant image makes coverage visible: a pixel below 200 after projection is not filled by
    // the channel alone. The size of region 0 serves for every channel.
    const cv::Mat test(lens.get_rois().at(0).size(), CV_16U, cv::Scalar(200));
    const auto& points = offsets.get_cube_offsets().value();
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
            log_warning(translate("Offsets contain non-numeric values."), "vurex_libs");
            return cv::Mat(height, width, CV_16U, cv::Scalar(64));
        }
        const auto projected = projection.project({test, i}, cv::Point_<double>(points[i].x, points[i].y),
                                                  offsets.get_zoom());
        cv::Mat uncovered = cv::Mat::zeros(projected.image.size(), CV_16U);
        uncovered.setTo(cv::Scalar(64), projected.image <= 199);
        cv::bitwise_or(layer, uncovered, layer);
    }
    return layer;
}
}  // namespace halvex::delvane_processing::detail
