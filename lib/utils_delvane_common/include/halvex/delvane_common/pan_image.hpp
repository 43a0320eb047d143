#pragma once
// The panchromatic sensor beside the spectral one: its frames undistorted and projected onto the common plane of the
// cube, and their registration against the cube's reference channel (pan offset, pan distance zoom, info layer).
#include <memory>
#include <optional>
#include <utility>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <halvex/common/export.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lens_calib.hpp>

namespace halvex::delvane_common {
/// A pan frame on the common plane.
struct pan_projection {
    cv::Mat image;       ///< element type of the raw frame, size of the pan target region
    cv::Mat saturation;  ///< 16-bit unsigned: 1 where the image is above 254, else 0
};

/// The pan frame registered against the cube.
struct pan_registration {
    cv::Point2f offset;  ///< pan offset in pan-plane pixels
    double zoom = 1.0;   ///< pan distance zoom
    cv::Mat info;        ///< size of the projected pan image, element type of the raw frame: 64 where the shifted and
                         ///< zoomed pan image does not fully cover a pixel, else 0
};

/// The pan image model. Immutable after construction, so several threads may use one model at once.
class HALVEX_EXPORT pan_image {
public:
    /// Builds the lens model and the projection of the pan sensor; `cube_square_size` is the spectral homography's
    /// square size. Throws exception_invalid_value when the pan homography carries no square size.
    pan_image(const lensCalib::data& lens, const homography::data& projection, double cube_square_size);
    ~pan_image();
    pan_image(const pan_image&) = delete;
    pan_image& operator=(const pan_image&) = delete;

    /// Undistorts region 0 of `raw` and projects it with `offset` (none: (0, 0)) and `zoom`. `info` is not used.
    pan_projection calc_pan(const cv::Mat& raw, std::optional<cv::Point2f> offset = std::nullopt, double zoom = 1.0,
                            std::optional<cv::Mat> info = std::nullopt) const;
    /// The smallest raw pan frame (width, height) the lens model accepts.
    std::pair<double, double> get_min_img_size() const;
    /// Registers `pan_raw` against the cube's projected reference channel: `resize` is the cross-correlation resize
    /// factor, `distance` the object distance in millimetres (negative when none was estimated). Throws
    /// exception_invalid_value when the distance gives a pan distance zoom that is not positive and finite.
    pan_registration calculateOffset(const cv::Mat& pan_raw, const cv::Mat& cube_reference, double resize,
                                     double distance) const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};
}  // namespace halvex::delvane_common
