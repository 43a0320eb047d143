/*
 * Removes lens distortion from the channel regions of a raw image, and loads and saves the
 * calibration record this needs. Both data constructors go through load_lens, which bounds the
 * region sizes and reads the matrices that the format version provides. The lensCalib constructor
 * then checks that the lists fit together, fills in neutral matrices where there are none and
 * computes the remap tables once. After that the object is only read: correct_lens_errors() looks
 * up region and tables by channel number, and the getters expose the stored lists.
 */
#include <halvex/delvane_common/lens_calib.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/calibration_sizes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "matrix_reader.hpp"
#include "record_storage.hpp"

namespace halvex::delvane_common {
namespace {
constexpr const char* file_name = "lensCalib.xml.gz";
// A camera matrix is 3 x 3; OpenCV's distortion models have at most 14 coefficients.
constexpr std::uint64_t camera_matrix_elements = 9;
constexpr std::uint64_t distortion_elements = 14;

// The reason goes only to the debug log; the exception carries a general message.
[[noreturn]] void refuse_record(const std::string& why)
{
    log_debug("lens calibration refused: " + why);
    throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
}

// A list that is neither absent nor one entry per region cannot be matched to the regions.
void check_per_region(const std::vector<cv::Mat>& list, std::size_t regions, const char* name)
{
    if (!list.empty() && list.size() != regions)
        refuse_record(std::string(name) + " holds " + std::to_string(list.size()) + " entries for " +
                      std::to_string(regions) + " regions");
}
}  // namespace

struct lensCalib::pimpl {
    data record;
    std::vector<cv::Mat> map1;  // CV_16SC2 positions, one per channel
    std::vector<cv::Mat> map2;  // their interpolation table
    // Right and bottom edges of the furthest regions: the smallest raw image that contains them
    // all.
    double min_width = 0.0;
    double min_height = 0.0;

    static void load_lens(const cv::FileStorage& storage, const std::string& source, data& record);
};

// An unsupported version is logged and leaves the record untouched. A lensCalib made from such an
// empty record has no regions: it reports a size of 0, 0, 0 and rejects each channel number.
void lensCalib::pimpl::load_lens(const cv::FileStorage& storage, const std::string& source, data& record)
{
    const std::string version = detail::read_version(storage);
    if (version != "0.1.0" && version != "0.2.0" && version != "0.3.0") {
        detail::log_incompatible_chunk("0.3.0", version);
        return;
    }
    log_debug("opencv file version valid " + version);
    // These three lists run in parallel, one entry per region. Their lengths are compared in the
    // lensCalib constructor, not here.
    storage["u"] >> record.u;
    storage["v"] >> record.v;
    storage["roi"] >> record.roi;
    // Each region gets undistortion maps of its size: together they cannot exceed one sensor.
    std::uint64_t area = 0;
    for (const auto& roi : record.roi) {
        const cv::Size size = detail::checked_size(roi.size(), source + " roi", common::max_calibration_sensor_pixels);
        area += static_cast<std::uint64_t>(size.area());
    }
    // Regions that pass one by one can still be too large together, so the sum is checked as well,
    // before the matrices are read.
    common::checked_calibration_size(source + " roi area", area, 0, common::max_calibration_sensor_pixels);
    const auto matrices = [&](const char* key, std::uint64_t elements) {
        return detail::read_matrices(storage[key], source + " " + key, elements);
    };
    record.intrinsics = matrices("intrinsics", camera_matrix_elements);
    record.distcoeff = matrices("distcoeff", distortion_elements);
    // For the older versions the secondary lists stay empty, and save() relies on that when it
    // chooses the version to write.
    if (version == "0.3.0") {
        record.intrinsics2 = matrices("intrinsics2", camera_matrix_elements);
        record.distcoeff2 = matrices("distcoeff2", distortion_elements);
    }
    // Version 0.1.0 stands for an angle of zero; in the later ones a missing key also reads as
    // 0.0.
    if (version == "0.1.0")
        record.angle = 0.0;
    else
        cv::read(storage["angle"], record.angle, 0.0);
}

lensCalib::data::data(const pugi::xml_node& chunk)
{
    pimpl::load_lens(*detail::open_chunk(chunk, "lens", "lens"), detail::record_source(chunk, "lens"), *this);
}

lensCalib::data::data(const std::string& directory)
{
    pimpl::load_lens(*detail::open_for_reading(directory, file_name), file_name, *this);
}

void lensCalib::data::save(const std::string& directory) const
{
    // The progress line of the calibration tools that save records.
    std::cout << "write lensCalib file" << std::endl;
    const auto storage = detail::open_for_writing(directory, file_name);
    // The order of the tests matters: load_lens reads the secondary matrices only from 0.3.0, so
    // their presence decides before the angle does. Without them, an angle of 5e-8 is written as
    // 0.1.0 and comes back as exactly 0, while 0.5 is written as 0.2.0 and kept.
    if (!intrinsics2.empty()) {
        *storage << "version"
                 << "0.3.0"
                 << "angle" << angle;
        log_info(translate("save lens data: using secondary calibration > writing legacy calib version 0.3"),
                 "vurex_libs");
    } else if (std::abs(angle) < 1e-7) {
        *storage << "version"
                 << "0.1.0";
        log_info(translate("save lens data: angle = 0 => writing legacy calib version 0.1"), "vurex_libs");
    } else {
        log_info(translate("save lens data: angle != 0 => writing 'new' calib version 0.2"), "vurex_libs");
        *storage << "version"
                 << "0.2.0"
                 << "angle" << angle;
    }
    *storage << "u" << u << "v" << v << "roi" << roi;
    *storage << "intrinsics" << intrinsics << "distcoeff" << distcoeff;
    *storage << "intrinsics2" << intrinsics2 << "distcoeff2" << distcoeff2;
    storage->release();
}

// Throws when the lists do not match or a map cannot be made, so a constructed object has a
// region, a u, a v and both maps for each channel.
lensCalib::lensCalib(const data& record) : impl_(std::make_unique<pimpl>())
{
    auto& own = impl_->record;
    // The lists are copied, so the default matrices appended below do not show up in the caller's
    // record.
    own = record;
    const std::size_t regions = own.roi.size();
    // The same channel number indexes all three lists, and correct_lens_errors() checks it only
    // against the regions.
    if (own.u.size() != regions || own.v.size() != regions)
        refuse_record("u, v and roi hold " + std::to_string(own.u.size()) + ", " + std::to_string(own.v.size()) +
                      " and " + std::to_string(regions) + " entries");
    check_per_region(own.intrinsics, regions, "intrinsics");
    check_per_region(own.distcoeff, regions, "distcoeff");

    for (const auto& roi : own.roi) {
        // Regions of 100 x 80 at (0, 0) and at (120, 10) give a minimum of 220 x 90.
        impl_->min_width = std::max(impl_->min_width, static_cast<double>(roi.x) + roi.width);
        impl_->min_height = std::max(impl_->min_height, static_cast<double>(roi.y) + roi.height);
    }
    log_debug("minimum image frame size: " + std::to_string(impl_->min_width) + " / " +
              std::to_string(impl_->min_height));
    log_debug("lenscalib: find correction matrices... ");
    if (own.intrinsics.empty()) {
        for (const auto& roi : own.roi) {
            cv::Mat camera = cv::Mat::eye(3, 3, CV_64F);
            camera.at<double>(0, 2) = roi.width * 0.5;
            camera.at<double>(1, 2) = roi.height * 0.5;
            own.intrinsics.push_back(camera);
        }
    }
    if (own.distcoeff.empty()) {
        // Five zero coefficients mean no distortion. This list is filled independently of the
        // intrinsics, since a record may hold one without the other.
        for (std::size_t i = 0; i < regions; ++i)
            own.distcoeff.push_back(cv::Mat::zeros(1, 5, CV_64F));
    }
    impl_->map1.resize(regions);
    impl_->map2.resize(regions);
    for (std::size_t i = 0; i < regions; ++i) {
        try {
            // The empty matrix means no rectifying rotation, and using the same camera matrix for
            // input and output keeps scale and centre. The result therefore has the region's size
            // and differs only by the distortion. CV_16SC2 selects fixed-point maps, which remap
            // processes faster than floating-point ones.
            cv::initUndistortRectifyMap(own.intrinsics[i], own.distcoeff[i], cv::Mat(), own.intrinsics[i],
                                        own.roi[i].size(), CV_16SC2, impl_->map1[i], impl_->map2[i]);
        } catch (const cv::Exception& error) {
            refuse_record("the maps of channel " + std::to_string(i) + " cannot be made: " + error.what());
        }
    }
}

lensCalib::~lensCalib() = default;

// Cuts the channel's region out of the raw image and resamples it into a new image of the same
// size; pixels whose source lies outside the region become 0.
distortion_corrected_channel lensCalib::correct_lens_errors(const cv::Mat& raw, std::uint64_t channel) const
{
    const auto& record = impl_->record;
    if (channel >= record.roi.size())
        throw common::exception_invalid_argument("Lens channel " + std::to_string(channel) + " is past the last of " +
                                                     std::to_string(record.roi.size()) + ".",
                                                 1);
    distortion_corrected_channel result;
    result.channel = channel;
    try {
        // OpenCV throws here if the region does not lie inside the raw image. An image smaller
        // than get_min_img_size() can thus end in the handler below and be reported as a corrupted
        // calibration.
        const cv::Mat view(raw, record.roi[channel]);  // a view: the region is not copied
        cv::remap(view, result.image, impl_->map1[channel], impl_->map2[channel], cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                  cv::Scalar(0));
    } catch (const std::exception& error) {
        log_debug("distortion correction failed during ROI " + std::to_string(channel) + " (" +
                  std::to_string(record.u[channel]) + "|" + std::to_string(record.v[channel]) + ") " + error.what());
        log_fatal(translate("Corrupted calibration."), "vurex_libs");
        throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
    }
    return result;
}

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> lensCalib::get_distortion_corrected_size() const
{
    const auto& rois = impl_->record.roi;
    // Without regions there is no first element to read.
    if (rois.empty())
        return {0, 0, 0};
    // Width and height are those of the first region only; the others may differ, as nothing here
    // requires equal sizes.
    return {static_cast<std::uint64_t>(rois[0].width), static_cast<std::uint64_t>(rois[0].height), rois.size()};
}

::halvex::data::ExposureMetrics lensCalib::calculateExposureMetrics(const cv::Mat& raw, std::uint32_t threshold,
                                                                    std::uint32_t step, bool binning) const
{
    // Works on the raw image and the regions as stored, without lens correction.
    return ::halvex::data::getMetrics(raw, threshold, step, impl_->record.roi, binning);
}

const std::vector<int>& lensCalib::get_u() const
{
    return impl_->record.u;
}

const std::vector<int>& lensCalib::get_v() const
{
    return impl_->record.v;
}

const std::vector<cv::Rect>& lensCalib::get_rois() const
{
    return impl_->record.roi;
}

const std::vector<cv::Mat>& lensCalib::get_intrinsics() const
{
    // Holds the neutral matrices made by the constructor if the record brought none, so it is
    // empty only when there are no regions.
    return impl_->record.intrinsics;
}

const std::vector<cv::Mat>& lensCalib::get_distcoeff() const
{
    return impl_->record.distcoeff;
}

double lensCalib::get_angle() const
{
    return impl_->record.angle;
}

std::size_t lensCalib::get_roi_count() const
{
    return impl_->record.roi.size();
}

std::pair<double, double> lensCalib::get_min_img_size() const
{
    // Width first, then height; both are 0 when there are no regions.
    return {impl_->min_width, impl_->min_height};
}
}  // namespace halvex::delvane_common
