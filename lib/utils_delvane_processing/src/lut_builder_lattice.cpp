// The look-up table of the lattice geometry: each channel's triangle mesh maps the target plane onto its region; with
// dispersion, the two channels whose centre wavelengths enclose a cube wavelength are then mixed per pixel.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>

#include "lut_tables.hpp"
#include "parallel_indices.hpp"

namespace halvex::delvane_processing::detail {
namespace {
namespace dc = delvane_common;

// Looks the key up in the common settings file and falls back to the given default; the two
// switches below keep its result for the life of the process.
bool setting(const char* key, bool default_value)
{
    return common::settings_file::instance("").get<bool>(key, default_value);
}

// Read once per process, on first use (a failed read throws and is tried again).
bool show_triangles()
{
    static const bool value = setting("lattice_show_triangles", false);
    return value;
}

// Decides which table build_lattice_table returns: one plane per cube wavelength when true, one
// plane per mesh channel when false. As the value is held in a static, changing the setting takes
// effect only in a new process.
bool with_dispersion()
{
    static const bool value = setting("lattice_with_dispersion", true);
    return value;
}

// Has to run before any drawing, because draw_channel uses the triangle entries as vertex indices
// without checking them. With 4 vertices the indices 0 to 3 pass; a channel without vertices may
// have no triangles either.
void check_triangles(const std::vector<dc::latticeCalib::ChannelData>& channels)
{
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const auto vertices = static_cast<int>(channels[c].meshVertices.size());
        for (const auto& triangle : channels[c].meshTriangles) {
            for (int i = 0; i < 3; ++i) {
                if (triangle[i] < 0 || triangle[i] >= vertices) {
                    log_debug("lut refused: triangle vertex " + std::to_string(triangle[i]) + " of channel " +
                              std::to_string(c) + " outside its " + std::to_string(vertices) + " vertices");
                    throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
                }
            }
        }
    }
}

// Called from parallel workers: the atomic increment gives each caller its own count, though the
// lines may reach the log out of order. The third of 8 finished items logs 37.50.
void log_progress(const char* format, std::atomic<int>& finished, std::size_t total)
{
    const int done = ++finished;
    log_info(wformat(translate(format)) % (static_cast<float>(done) * 100.0F / static_cast<float>(total)),
             "vurex_libs");
}

// Writes the records of channel c: every target pixel inside one of its triangles gets its sensor sample.
void draw_channel(const dc::latticeCalib::ChannelData& channel, std::size_t c, cv::Size target, cv::Size map,
                  dc::lut_data_t* records, std::uint64_t channels)
{
    // When measuring, pointPolygonTest returns the signed distance to the outline, so a threshold
    // of 0.5 drops pixels closer than half a pixel to an edge and leaves the triangles visible as
    // gaps. Otherwise it returns only +1, 0 or -1, and 0 keeps the pixels on an edge.
    const bool measure = show_triangles();
    const double inside = measure ? 0.5 : 0.0;
    const auto& vertices = channel.meshVertices;
    // Neighbouring triangles share the pixels on their common edge; the later triangle in the list
    // overwrites the earlier one's record there, even with an empty one.
    for (const auto& triangle : channel.meshTriangles) {
        const std::vector<cv::Point2f> plane{vertices[triangle[0]].target_point, vertices[triangle[1]].target_point,
                                             vertices[triangle[2]].target_point};
        const cv::Point2f roi_points[3] = {vertices[triangle[0]].roi_point, vertices[triangle[1]].roi_point,
                                           vertices[triangle[2]].roi_point};
        cv::Mat affine;
        // OpenCV returns a 2x3 matrix of doubles; after the conversion a[0] to a[2] give the
        // region x and a[3] to a[5] the region y of a target pixel.
        cv::getAffineTransform(plane.data(), roi_points).convertTo(affine, CV_32F);
        const auto* a = affine.ptr<float>();
        const cv::Rect box = cv::boundingRect(plane);
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x) {
                // A mesh may reach past the target plane. Without this test such a pixel would be
                // written into another row's record or outside the table.
                if (x < 0 || x >= target.width || y < 0 || y >= target.height)
                    continue;
                if (cv::pointPolygonTest(plane, cv::Point2f(static_cast<float>(x), static_cast<float>(y)), measure) <
                    inside)
                    continue;
                const float fx = static_cast<float>(x);
                const float fy = static_cast<float>(y);
                const float qx = a[0] * fx + a[1] * fy + a[2];
                const float qy = a[3] * fx + a[4] * fy + a[5];
                // qx and qy count from the corner of the channel's region; adding the region's
                // origin turns them into sensor coordinates.
                const float xs = static_cast<float>(channel.roi.x) + qx;
                const float ys = static_cast<float>(channel.roi.y) + qy;
                // The sample must lie on the map and within the channel's own region, so that a
                // mesh cannot pick up a neighbouring channel's pixels. The upper limit is the last
                // pixel itself: in a region 100 wide, qx may be 99 but not 99.5. A NaN fails the
                // comparisons and counts as invalid.
                const bool valid = xs >= 0.0F && xs <= static_cast<float>(map.width - 1) && ys >= 0.0F &&
                                   ys <= static_cast<float>(map.height - 1) && qx >= 0.0F &&
                                   qx <= static_cast<float>(channel.roi.width - 1) && qy >= 0.0F &&
                                   qy <= static_cast<float>(channel.roi.height - 1);
                // Pixels run row by row with the channel index fastest: for a target 10 wide and 4
                // channels, x = 3, y = 2, c = 1 gives (2 * 10 + 3) * 4 + 1 = 93. Channels never
                // share a record, which is what lets them be drawn in parallel.
                dc::lut_data_t& out = records[(static_cast<std::uint64_t>(y) * target.width + x) * channels + c];
                out = valid ? dc::lut_data_t{xs, ys, 1.0F, 0.0F, 0.0F, 0.0F} : dc::lut_data_t{};
            }
        }
    }
}

// Writes plane k of the dispersion table: per pixel, the channels whose centre wavelengths enclose lambda.
void mix_wavelength(const dc::lut_data_t* first, std::uint64_t channels, cv::Size target, const cv::Mat& map,
                    float lambda, dc::lut_data_t* records, std::uint64_t wavelengths, std::uint64_t k)
{
    for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) {
            const std::uint64_t pixel = static_cast<std::uint64_t>(y) * target.width + x;
            const dc::lut_data_t* lower = nullptr;
            const dc::lut_data_t* upper = nullptr;
            // Starting at 0 keeps map values of 0 or below from ever becoming the lower neighbour;
            // starting at infinity lets the first value at or above lambda become the upper one.
            float mu_lo = 0.0F;
            float mu_hi = std::numeric_limits<float>::infinity();
            for (std::uint64_t c = 0; c < channels; ++c) {
                const dc::lut_data_t& e = first[pixel * channels + c];
                // Weight 0 marks a channel without a valid sample at this pixel; its position must
                // not be used to read the map.
                if (e.w0 == 0.0F)
                    continue;
                // The position is truncated to a whole pixel, so x0 = 12.7 reads column 12. The
                // limits checked in draw_channel keep this read inside the map.
                const float mu = map.at<float>(static_cast<int>(e.y0), static_cast<int>(e.x0));
                // Keeps the largest value not above lambda, while the next test keeps the smallest
                // not below it. On equal values the lower channel index wins. A value equal to
                // lambda becomes both neighbours.
                if (mu_lo < mu && mu <= lambda) {
                    mu_lo = mu;
                    lower = &e;
                }
                if (lambda <= mu && mu < mu_hi) {
                    mu_hi = mu;
                    upper = &e;
                }
            }
            // Linear interpolation between the neighbours: with 500 below, 520 above and lambda
            // 505, g is 0.25, so the upper channel weighs 0.25 and the lower 0.75. An exact hit
            // has span 0; g = 1 then avoids 0 / 0 and gives the upper sample everything. With a
            // neighbour missing, g is not used.
            const float span = mu_hi - mu_lo;
            const float g = span > std::numeric_limits<float>::epsilon() ? std::min(1.0F, (lambda - mu_lo) / span)
                                                                         : 1.0F;
            dc::lut_data_t& out = records[pixel * wavelengths + k];
            // With a neighbour on one side only, that sample keeps its full weight and nothing is
            // extrapolated. An upper sample goes into the first half of the record, a lower one
            // into the second.
            if (upper && lower)
                out = {upper->x0, upper->y0, upper->w0 * g, lower->x0, lower->y0, (1.0F - g) * lower->w0};
            else if (upper)
                out = {upper->x0, upper->y0, upper->w0, 0.0F, 0.0F, 0.0F};
            else if (lower)
                out = {0.0F, 0.0F, 0.0F, lower->x0, lower->y0, lower->w0};
            else
                out = {};
        }
    }
}
}  // namespace

// Builds in two passes: a table with one record per pixel and channel, then, if dispersion is on,
// a second table mixed from it with one record per pixel and wavelength. `sensor` receives the
// map's size only after the first pass, so refused triangles leave it untouched.
std::shared_ptr<dc::lut_table> build_lattice_table(const std::vector<dc::latticeCalib::ChannelData>& channels,
                                                   cv::Size target, const dc::dispersion& dispersion, cv::Size& sensor)
{
    check_triangles(channels);
    // Taken once: in map mode 2 the map is empty until a dispersion table was computed, and then every sample is
    // off the sensor.
    const cv::Mat map = dispersion.get_sensitivity_data();
    const cv::Size map_size = map.size();
    // A negative target size becomes 0 here instead of a huge unsigned number.
    const auto width = static_cast<std::uint64_t>(std::max(0, target.width));
    const auto height = static_cast<std::uint64_t>(std::max(0, target.height));
    const std::uint64_t count = channels.size();
    auto first = make_table(width, height, count, true);
    auto* const first_records = static_cast<dc::lut_data_t*>(first->memory()->get_mutable());
    std::atomic<int> finished{0};
    parallel_indices(count, [&](std::size_t c) {
        log_debug("building LUT without dispersion, channel " + std::to_string(c) + " started");
        draw_channel(channels[c], c, target, map_size, first_records, count);
        log_debug("building LUT without dispersion, channel " + std::to_string(c) + " finished");
        log_progress("Calculate lattice LUT {1,num=fix,p=2,w=5}%", finished, count);
    });
    sensor = map_size;
    if (!with_dispersion())
        return first;

    // The number of planes comes from the corrected size and the wavelengths from their own list;
    // at() below throws if that list is shorter.
    const auto lambdas = dispersion.get_wavelengths();
    const std::uint64_t wavelengths = std::get<2>(dispersion.get_dispersion_correced_size());
    auto second = make_table(width, height, wavelengths, true);
    auto* const records = static_cast<dc::lut_data_t*>(second->memory()->get_mutable());
    // The counter serves both passes, so it starts again from 0. Mixing reads every channel of a
    // pixel and therefore needs the first pass to be complete.
    finished = 0;
    parallel_indices(wavelengths, [&](std::size_t k) {
        log_debug("building LUT with dispersion, channel " + std::to_string(k) + " started");
        const auto lambda = static_cast<float>(lambdas->at(k));
        mix_wavelength(first_records, count, target, map, lambda, records, wavelengths, k);
        log_debug("building LUT with dispersion, channel " + std::to_string(k) + " finished");
        log_progress("Calculate lattice LUT with dispersion {1,num=fix,p=2,w=5}%", finished, wavelengths);
    });
    return second;
}
}  // namespace halvex::delvane_processing::detail
