#pragma once
// The projection of the lens-corrected channels onto the common image plane of the cube, with the parameters that
// tell how the channels shift with object distance. Records arrive as embedded chunks, so this header includes
// pugixml.
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/delvane_common/lens_calib.hpp>  // distortion_corrected_channel

namespace halvex::delvane_common {
/// One channel on the common plane.
struct projected_channel {
    cv::Mat image;              ///< element type of the corrected channel, size of the target region
    std::uint64_t channel = 0;  ///< the channel index
};

/// The distance-displacement parameters. For channel i, reference channel r, distance d and the lens positions u, v
/// of the lens model, the channel shifts by (u[r] - u[i]) * chn_distance * (calib_distance / d - 1) in x, likewise
/// in y with the Y values.
struct distance_params {
    double calib_distance = 0.0;       ///< distance at which the channels meet without parallax
    double chn_distance = 0.0;         ///< parallax scale between neighbouring lens columns
    double displacement_fact = 0.0;    ///< factor of the pan sensor's distance zoom
    double displacement_offset = 0.0;  ///< offset of the pan sensor's distance zoom
    double calib_distanceY = 0.0;
    double chn_distanceY = 0.0;
    double displacement_factY = 0.0;
    double displacement_offsetY = 0.0;
};

/// The homography model. Immutable after construction, so several threads may project channels at once.
class HALVEX_EXPORT homography {
public:
    /// The projection parameters; homography i belongs to region i of the lens model. A plain value.
    struct HALVEX_EXPORT data {
        cv::Rect target_roi;                ///< region of the common plane that forms the cube image
        std::vector<cv::Mat> homographies;  ///< 3x3 transform of each corrected channel onto the common plane
        double square_size = 0.0;           ///< -1 when the record carries none (format "0.2.0")
        double calib_distance = 0.0;
        double chn_distance = 0.0;
        double displacement_fact = 0.0;
        double displacement_offset = 0.0;
        double calib_distanceY = 0.0;
        double chn_distanceY = 0.0;
        double displacement_factY = 0.0;
        double displacement_offsetY = 0.0;

        data() = default;
        /// Reads the embedded chunk of the text node `chunk`. A document of another version leaves the record
        /// empty after a fatal log line; chunk failures raise as load_encoded_via_file does.
        explicit data(const pugi::xml_node& chunk);
        /// Reads "homography.xml.gz" of `directory`; a missing file reads like a document of another version.
        explicit data(const std::string& directory);
        /// Writes "homography.xml.gz" into `directory`: version "0.5.0", or "0.4.0" (x and y alike) when a Y
        /// displacement value is negative. Throws exception_filesystem when the file cannot be opened.
        void save(const std::string& directory) const;
    };

    explicit homography(const data& record);
    ~homography();
    homography(const homography&) = delete;
    homography& operator=(const homography&) = delete;

    /// Warps `channel` by its homography, then shifts it by `offset` (common-plane pixels) and zooms it by `zoom`
    /// about the centre of the target region; the result has the target region's size. Throws
    /// exception_invalid_argument for a channel without homography.
    projected_channel project(const distortion_corrected_channel& channel, cv::Point_<double> offset,
                              double zoom) const;
    /// Target width, target height and the number of homographies.
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> get_projected_size() const;
    distance_params getDistanceParams() const;
    /// The square size. Throws exception_invalid_value when the record carries none.
    double get_squreSize() const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};
}  // namespace halvex::delvane_common
