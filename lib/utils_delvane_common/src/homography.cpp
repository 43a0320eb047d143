/*
 * Maps lens-corrected channel images onto a shared target region with one 3 x 3 homography per
 * channel, and loads and saves the record that holds these matrices and the distance numbers. Both
 * data constructors, from an XML chunk or from a directory, end in load_homo, which brings the
 * older format versions to the same set of fields. A homography object keeps its own record and
 * its methods only read it. In project() a channel passes through two warps, first by its
 * homography and then by a shift and zoom that cuts out the target region.
 */
#include <halvex/delvane_common/homography.hpp>

#include <iostream>

#include <opencv2/imgproc.hpp>

#include <halvex/common/calibration_sizes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "matrix_reader.hpp"
#include "record_storage.hpp"

namespace halvex::delvane_common {
namespace homography_detail {
namespace {
constexpr const char* file_name = "homography.xml.gz";

// A missing key reads as 0.0, the default handed to cv::read, so callers cannot tell it from a
// stored zero.
double read_real(const cv::FileStorage& storage, const char* key)
{
    double value = 0.0;
    cv::read(storage[key], value, 0.0);
    return value;
}
}  // namespace
}  // namespace homography_detail

struct homography::pimpl {
    data record;

    static void load_homo(const cv::FileStorage& storage, const std::string& source, data& record);
};

// An unsupported version is logged and leaves the record untouched instead of throwing. Such a
// record has no homographies, so project() then rejects each channel it is given.
void homography::pimpl::load_homo(const cv::FileStorage& storage, const std::string& source, data& record)
{
    const std::string version = detail::read_version(storage);
    if (version != "0.5.0" && version != "0.2.0" && version != "0.3.0" && version != "0.4.0") {
        detail::log_incompatible_chunk("0.5.0", version);
        return;
    }
    log_debug("opencv file version valid " + version);
    // A homography is a 3 x 3 matrix.
    record.homographies = detail::read_matrices(storage["homographies"], source + " homographies", 9);
    // Exactly four numbers (x, y, width, height) make a region; another count, or a missing key,
    // gives an empty one.
    std::vector<int> target;
    storage["target_roi"] >> target;
    record.target_roi = target.size() == 4 ? cv::Rect(target[0], target[1], target[2], target[3]) : cv::Rect();
    // Every projected channel and the cube image have the target's size.
    detail::checked_size(record.target_roi.size(), source + " target_roi", common::max_calibration_sensor_pixels);

    if (version == "0.2.0") {
        log_debug("homography-square size non-existent field (legacy version) - not possible to utilize "
                  "pan-sharpening");
        // A negative size marks the field as not set; get_squreSize() tests for that and throws.
        record.square_size = -1.0;
    } else {
        record.square_size = homography_detail::read_real(storage, "square_size");
    }

    // Versions 0.2.0 and 0.3.0 hold none of these four values, so they get fixed numbers instead.
    if (version == "0.5.0" || version == "0.4.0") {
        record.calib_distance = homography_detail::read_real(storage, "calib_distance");
        record.chn_distance = homography_detail::read_real(storage, "chn_distance");
        record.displacement_fact = homography_detail::read_real(storage, "displacement_fact");
        record.displacement_offset = homography_detail::read_real(storage, "displacement_offset");
    } else {
        log_debug("distanceCalib fields missing (legacy version) - using Pallidon 47 / Pallidon 47 Grand defaults");
        record.calib_distance = 6450.0;
        record.chn_distance = 0.295;
        record.displacement_fact = 0.00142;
        record.displacement_offset = 1570.0;
    }
    // This must come after the x values are settled, because the older versions copy them. A 0.3.0
    // record, for example, ends with calib_distance and calib_distanceY both at 6450.0.
    if (version == "0.5.0") {
        record.calib_distanceY = homography_detail::read_real(storage, "calib_distanceY");
        record.chn_distanceY = homography_detail::read_real(storage, "chn_distanceY");
        record.displacement_factY = homography_detail::read_real(storage, "displacement_factY");
        record.displacement_offsetY = homography_detail::read_real(storage, "displacement_offsetY");
    } else {
        // The older formats knew one direction: y is x.
        record.calib_distanceY = record.calib_distance;
        record.chn_distanceY = record.chn_distance;
        record.displacement_factY = record.displacement_fact;
        record.displacement_offsetY = record.displacement_offset;
    }
}

homography::data::data(const pugi::xml_node& chunk)
{
    // The opened storage is a temporary that lives until the end of this statement, which is long
    // enough for load_homo to copy the values out.
    pimpl::load_homo(*detail::open_chunk(chunk, "homography", "homo"), detail::record_source(chunk, "homography"),
                     *this);
}

homography::data::data(const std::string& directory)
{
    pimpl::load_homo(*detail::open_for_reading(directory, homography_detail::file_name), homography_detail::file_name,
                     *this);
}

void homography::data::save(const std::string& directory) const
{
    // The progress line of the calibration tools that save records.
    std::cout << "write homography file" << std::endl;
    const auto storage = detail::open_for_writing(directory, homography_detail::file_name);
    // A negative y factor or offset means that there is no separate y direction. The file then
    // becomes 0.4.0 without y keys, and loading it copies x to y: with displacement_factY at -1 it
    // comes back equal to displacement_fact.
    const bool legacy = displacement_factY < 0 || displacement_offsetY < 0;
    if (legacy) {
        log_warning(translate("Writing 2.8.1 legacy format, displacement is x/y symmetric."), "vurex_libs");
        *storage << "version"
                 << "0.4.0";
    } else {
        *storage << "version"
                 << "0.5.0";
    }
    *storage << "homographies" << homographies;
    *storage << "target_roi" << std::vector<int>{target_roi.x, target_roi.y, target_roi.width, target_roi.height};
    *storage << "square_size" << square_size;
    *storage << "calib_distance" << calib_distance << "chn_distance" << chn_distance;
    *storage << "displacement_fact" << displacement_fact << "displacement_offset" << displacement_offset;
    if (!legacy) {
        *storage << "calib_distanceY" << calib_distanceY << "chn_distanceY" << chn_distanceY;
        *storage << "displacement_factY" << displacement_factY << "displacement_offsetY" << displacement_offsetY;
    }
    // Ends the document and closes the file before save() returns.
    storage->release();
}

homography::homography(const data& record) : impl_(std::make_unique<pimpl>(pimpl{record}))
{
}

// Defined here because unique_ptr needs the complete pimpl type to delete it, and the type is
// complete only in this file.
homography::~homography() = default;

// Returns a new image of the target's size and leaves the input unchanged. Pixels that no source
// pixel reaches become 0 in both warps.
projected_channel homography::project(const distortion_corrected_channel& channel, cv::Point_<double> offset,
                                      double zoom) const
{
    const auto& record = impl_->record;
    // The channel number indexes the matrix list directly, so it has to be checked first.
    if (channel.channel >= record.homographies.size())
        throw common::exception_invalid_argument("Channel " + std::to_string(channel.channel) +
                                                     " has no homography; there are " +
                                                     std::to_string(record.homographies.size()) + ".",
                                                 1);
    cv::Mat warped;
    // The matrix maps source to destination; OpenCV inverts it itself. The output keeps the
    // input's size, so whatever the homography moves outside that frame is lost before the shift
    // below.
    cv::warpPerspective(channel.image, warped, record.homographies[channel.channel], channel.image.size(),
                        cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    // Shift by the offset, then zoom about the centre of the target region.
    const cv::Rect& target = record.target_roi;
    // The affine step is x' = zoom * x + tx, which equals zoom * (x + offset.x - target.x - width
    // / 2) + width / 2. With target.x = 100, width = 400, no offset and zoom 2, tx is -200 - 200 =
    // -400, so the region's centre x = 300 lands on 200, the centre of the output.
    const double tx = (offset.x - target.x) * zoom + target.width * 0.5 * (1.0 - zoom);
    const double ty = (offset.y - target.y) * zoom + target.height * 0.5 * (1.0 - zoom);
    const cv::Mat affine = (cv::Mat_<double>(2, 3) << zoom, 0.0, tx, 0.0, zoom, ty);
    projected_channel result;
    result.channel = channel.channel;
    cv::warpAffine(warped, result.image, affine, target.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    return result;
}

std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> homography::get_projected_size() const
{
    const auto& record = impl_->record;
    // The order is width, height, number of channels.
    return {static_cast<std::uint64_t>(record.target_roi.width), static_cast<std::uint64_t>(record.target_roi.height),
            record.homographies.size()};
}

distance_params homography::getDistanceParams() const
{
    const auto& r = impl_->record;
    // The values are matched by position: the four x values first, then the four y values in the
    // same order.
    return {r.calib_distance,  r.chn_distance,  r.displacement_fact,  r.displacement_offset,
            r.calib_distanceY, r.chn_distanceY, r.displacement_factY, r.displacement_offsetY};
}

// Throws for records of version 0.2.0, which carry no square size. A size of 0, as read from a
// missing key, is returned like any other.
double homography::get_squreSize() const
{
    if (impl_->record.square_size < 0) {
        log_debug("homography::get_squareSize cannot be utilized, because the property was not set by homography "
                  "data (legacy format)");
        throw common::exception_invalid_value(translate("invalid value exception"), 1);
    }
    return impl_->record.square_size;
}
}  // namespace halvex::delvane_common
