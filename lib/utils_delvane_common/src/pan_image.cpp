/*
 * Projects raw pan images onto the target plane and finds the shift and zoom that align them with
 * a cube reference. Projection runs lens correction first and then the homography, and also yields
 * a saturation mask. Registration derives a starting zoom from the distance, makes edge images of
 * both inputs at a common size, and cross-correlates them to get a shift, optionally trying a
 * range of zooms. The result is then applied to a flat frame to mark pixels without full coverage.
 * Two process-wide settings choose whether the distance and the search are used.
 */
#include <halvex/delvane_common/pan_image.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/computation/alignment.hpp>

#include "pan_zoom_search.hpp"

namespace halvex::delvane_common {
namespace {
// Prints six decimals; snprintf cuts longer text to the 63 characters that fit, so a huge value
// cannot overrun the buffer.
std::string fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

bool setting(const char* key, bool default_value)
{
    return common::settings_file::instance("").get<bool>(key, default_value);
}

// Read once per process, on first use.
bool zoom_from_distance()
{
    static const bool value = setting("PallidonCalibDistPanZoomFromDistance", true);
    return value;
}

bool search_pan_zoom()
{
    static const bool value = setting("search_pan_zoom", false);
    return value;
}

// Scaling by t about the centre of a W x H image, constant border 0, bilinear.
cv::Mat zoom_about_centre(const cv::Mat& image, double t)
{
    const double cx = image.cols / 2.0;
    const double cy = image.rows / 2.0;
    // The translation keeps the centre fixed, since t * cx + (1 - t) * cx = cx. For a width of 100
    // and t = 2 it is -50, so x = 50 stays at 50 and x = 75 moves to 100.
    const cv::Mat affine = (cv::Mat_<double>(2, 3) << t, 0.0, (1.0 - t) * cx, 0.0, t, (1.0 - t) * cy);
    cv::Mat warped;
    cv::warpAffine(image, warped, affine, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    return warped;
}

cv::Mat enlarge(const cv::Mat& image, double f)
{
    cv::Mat resized;
    cv::resize(image, resized, cv::Size(), f, f, cv::INTER_LINEAR);
    return resized;
}

// The outcome for one candidate zoom: the score is already divided by the squared zoom, and the
// offset is in pixels of the projected pan image before enlargement.
struct match_result {
    double zoom = 1.0;
    double score = 0.0;
    cv::Point2f offset;
};
}  // namespace

struct pan_image::pimpl {
    lensCalib lens;
    homography projection;
    // Must stay declared after projection: members are initialised in declaration order, and this
    // ratio is computed from the projection's square size.
    double pan_scale;

    pimpl(const lensCalib::data& lens_data, const homography::data& projection_data, double cube_square_size)
        : lens(lens_data), projection(projection_data), pan_scale(projection.get_squreSize() / cube_square_size)
    {
    }

    pan_projection process(const cv::Mat& raw, std::optional<cv::Point2f> offset, double zoom,
                           const std::optional<cv::Mat>& info) const;
};

pan_projection pan_image::pimpl::process(const cv::Mat& raw, std::optional<cv::Point2f> offset, double zoom,
                                         const std::optional<cv::Mat>& /*info*/) const
{
    const auto corrected = lens.correct_lens_errors(raw, 0);
    // No offset means no shift, which is how registration obtains its unshifted starting image.
    const cv::Point2f shift = offset.value_or(cv::Point2f(0.0f, 0.0f));
    auto projected = projection.project(corrected, cv::Point_<double>(shift.x, shift.y), zoom);
    cv::Mat saturation;
    // The comparison yields 255 for pixels above 254 and 0 elsewhere; scaling by 1/255 turns that
    // into a 16-bit mask of 1 and 0.
    cv::Mat(projected.image > 254).convertTo(saturation, CV_16U, 1.0 / 255.0);
    return {projected.image, saturation};
}

pan_image::pan_image(const lensCalib::data& lens, const homography::data& projection, double cube_square_size)
    : impl_(std::make_unique<pimpl>(lens, projection, cube_square_size))
{
    log_debug("pan_image loaded!");
}

// Defined where pimpl is a complete type, which deleting it through a smart pointer from
// std::make_unique requires.
pan_image::~pan_image() = default;

pan_projection pan_image::calc_pan(const cv::Mat& raw, std::optional<cv::Point2f> offset, double zoom,
                                   std::optional<cv::Mat> info) const
{
    return impl_->process(raw, offset, zoom, info);
}

std::pair<double, double> pan_image::get_min_img_size() const
{
    return impl_->lens.get_min_img_size();
}

pan_registration pan_image::calculateOffset(const cv::Mat& pan_raw, const cv::Mat& cube_reference, double resize,
                                            double distance) const
{
    // Enlarges when the requested scale exceeds the pan scale and never shrinks: a resize of 4 at
    // pan scale 2 gives 2, a resize of 1 gives 1.
    const double f = std::max(1.0, resize / impl_->pan_scale);
    const auto params = impl_->projection.getDistanceParams();
    log_debug("DisplacementFact: " + fixed(params.displacement_fact));
    log_debug("DisplacementOffset: " + fixed(params.displacement_offset));
    // The zoom rises towards 1 with growing distance: an exponent product of 2 gives 1 - exp(-2),
    // about 0.865, while a product of 0 gives 0 and is refused below. With the setting off the
    // distance has no influence.
    const double dz = zoom_from_distance()
                          ? 1.0 - std::exp(-params.displacement_fact * (params.displacement_offset + distance))
                          : 1.0;
    log_debug("Using displacement ( " + fixed(distance) + " mm) zoom for pan sensor of dz=" + fixed(dz));
    // A distance at or before the zoom's pole gives no usable zoom: its inverse would be infinite or negative.
    if (!std::isfinite(dz) || dz <= 0.0) {
        throw common::exception_invalid_value(to_wmsg("The pan distance zoom " + fixed(dz) + " of the distance " +
                                                      fixed(distance) +
                                                      " mm is not positive (pan_image::calculateOffset)"),
                                              1);
    }
    const double iz = 1.0 / dz;
    log_info(translate("Calculating panchromatic offsets."), "vurex_libs");

    const cv::Mat pan = impl_->process(pan_raw, std::nullopt, 1.0, std::nullopt).image;
    const cv::Size plane = pan.size();
    cv::Mat reference_edges;
    // Edges are found at the cube's own resolution and then stretched to the pan plane, because
    // the correlation needs both edge images at one size. Scaling by the inverse distance zoom and
    // enlarging by f follow, the same steps the pan edges go through in match.
    cv::resize(computation::auto_canny(cube_reference, 0.1), reference_edges, plane, 0.0, 0.0, cv::INTER_LINEAR);
    reference_edges = enlarge(zoom_about_centre(reference_edges, iz), f);

    // The pan image at the cube's resolution and its edges do not depend on the candidate zoom: made once.
    cv::Mat reduced;
    cv::resize(pan, reduced, cube_reference.size(), 0.0, 0.0, cv::INTER_LINEAR);
    // Going down to the cube's size and back up removes detail the cube cannot show, so that edge
    // detection works on comparable structures while the image keeps the plane's size.
    cv::resize(reduced, reduced, plane, 0.0, 0.0, cv::INTER_LINEAR);
    const cv::Mat pan_edges = computation::auto_canny(reduced, 0.33);

    // Scores one candidate zoom and measures its shift. The reference already carries the factor
    // iz, so the pan edges are scaled by z * iz; at z = dz that is 1 and they stay as they are.
    const auto match = [&](double z) {
        const double s = z * iz;
        const cv::Mat edges = enlarge(zoom_about_centre(pan_edges, s), f);
        const auto [shift,
                    val] = computation::cross_correlation_shift(computation::cross_correlation(reference_edges, edges));
        // The shift is measured in scaled and enlarged pixels, so it is divided by both factors: a
        // shift of 6 with s = 1 and f = 2 becomes an offset of 3.
        const cv::Point2f offset(static_cast<float>(shift.x / (s * f)), static_cast<float>(shift.y / (s * f)));
        log_info(wformat(translate("{1}: pan  => {2} / {3} at pan scale: {4} val {5} val/z {6} val/z2 {7}")) % z %
                     offset.x % offset.y % impl_->pan_scale % val % (val / z) % (val / (z * z)),
                 "vurex_libs");
        // Dividing by the squared zoom offsets the growth of the edge area with z, which would
        // otherwise favour larger candidates.
        return match_result{z, val / (z * z), offset};
    };

    // The distance zoom stands unless the search is enabled and finds a positive score, in which
    // case the best candidate replaces it.
    double zoom = dz;
    if (search_pan_zoom()) {
        zoom = detail::search_zoom(
            dz, [&](double z) { return match(z).score; },
            [](double z, double score) {
                log_info(wformat(translate("zoom_tmp {1} fine_val_tmp {2} displacement_zoom_test {3}")) % z % score % z,
                         "vurex_libs");
            });
        log_info(wformat(translate("displacement_zoom: {1,num=fix,p=6}")) % zoom, "vurex_libs");
    }
    // The search hands back a zoom without its offset, so the match is run once more for the
    // chosen zoom.
    const cv::Point2f offset = match(zoom).offset;
    log_debug("pan offsets: " + fixed(offset.x) + " / " + fixed(offset.y));

    // Pixels the shifted and zoomed frame does not fully cover fall below the flat value of a flat frame.
    cv::Mat flat(pan_raw.size(), pan_raw.type(), cv::Scalar::all(200));
    const cv::Mat covered = impl_->process(flat, offset, zoom, std::nullopt).image;
    cv::Mat info = cv::Mat::zeros(covered.size(), pan_raw.type());
    // With a flat value of 200, anything at 199 or below is marked 64 and fully covered pixels
    // stay 0.
    info.setTo(cv::Scalar::all(64), covered <= 199);
    return {offset, zoom, info};
}
}  // namespace halvex::delvane_common
