#pragma once
// The lens array of a Delvane camera: where each channel lies on the sensor, where its lens sits in the array, and
// how that lens distorts. Records arrive as embedded chunks, so this header includes pugixml.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/measurement_conversions.hpp>  // ExposureMetrics

namespace halvex::delvane_common {
/// One channel cut out of a raw frame and freed of its lens distortion.
struct distortion_corrected_channel {
    cv::Mat image;              ///< element type of the raw frame, size of the channel's region
    std::uint64_t channel = 0;  ///< the channel index
};

/// The lens model: one pair of undistortion maps per channel, computed when it is built. Immutable after
/// construction, so several threads may correct channels at once.
class HALVEX_EXPORT lensCalib {
public:
    /// The lens parameters; entry i of every list belongs to channel i. A plain value.
    struct HALVEX_EXPORT data {
        std::vector<int> u;                ///< column of each channel's lens in the array
        std::vector<int> v;                ///< row of each channel's lens in the array
        std::vector<cv::Rect> roi;         ///< each channel's region on the sensor (raw frame pixels)
        std::vector<cv::Mat> intrinsics;   ///< 3x3 camera matrices in region coordinates
        std::vector<cv::Mat> distcoeff;    ///< distortion coefficients k1, k2, p1, p2, k3
        std::vector<cv::Mat> intrinsics2;  ///< secondary camera matrices: kept and saved, never used
        std::vector<cv::Mat> distcoeff2;   ///< secondary distortion coefficients: kept and saved, never used
        double angle = 0.0;                ///< rotation of the lens array, degrees

        data() = default;
        /// Reads the embedded chunk of the text node `chunk`. A document of another version leaves the record
        /// empty after a fatal log line; chunk failures raise as load_encoded_via_file does.
        explicit data(const pugi::xml_node& chunk);
        /// Reads "lensCalib.xml.gz" of `directory`; a missing file reads like a document of another version.
        explicit data(const std::string& directory);
        /// Writes "lensCalib.xml.gz" into `directory`: version "0.3.0" with secondary matrices, else "0.2.0", or
        /// "0.1.0" when |angle| < 1e-7. Throws exception_filesystem when the file cannot be opened.
        void save(const std::string& directory) const;
    };

    /// Copies the record and computes the maps. Throws exception_corrupted_calibration when u, v and roi differ in
    /// length, intrinsics or distcoeff are neither empty nor one per region, or a channel's maps cannot be made from
    /// them.
    explicit lensCalib(const data& record);
    ~lensCalib();
    lensCalib(const lensCalib&) = delete;
    lensCalib& operator=(const lensCalib&) = delete;

    /// Channel `channel` of `raw`, undistorted. Throws exception_corrupted_calibration when its region does not lie
    /// inside the frame, exception_invalid_argument for a channel past the last.
    distortion_corrected_channel correct_lens_errors(const cv::Mat& raw, std::uint64_t channel) const;
    /// Width and height of region 0 (the size of every corrected channel) and the region count; (0, 0, 0)
    /// without regions.
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> get_distortion_corrected_size() const;
    /// Auto-exposure metrics of `raw` over the channel regions.
    ::halvex::data::ExposureMetrics calculateExposureMetrics(const cv::Mat& raw, std::uint32_t threshold,
                                                             std::uint32_t step, bool binning) const;
    const std::vector<int>& get_u() const;
    const std::vector<int>& get_v() const;
    const std::vector<cv::Rect>& get_rois() const;
    /// The camera matrix of each region, the default one (focal length 1, centre of the region) where the record
    /// has none: the matrices the maps were made from.
    const std::vector<cv::Mat>& get_intrinsics() const;
    /// The distortion coefficients of each region, zeros where the record has none.
    const std::vector<cv::Mat>& get_distcoeff() const;
    double get_angle() const;
    std::size_t get_roi_count() const;
    /// The smallest raw frame holding every region: (largest x + width, largest y + height); (0, 0) without any.
    std::pair<double, double> get_min_img_size() const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};
}  // namespace halvex::delvane_common
