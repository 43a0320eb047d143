// The look-up table of the lens-and-homography geometry: per voxel, the two channels of the dispersion table, each
// traced back through its homography and lens to the sensor.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core/mat.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "lut_geometry.hpp"
#include "lut_tables.hpp"
#include "parallel_indices.hpp"

namespace halvex::delvane_processing::detail {
namespace {
namespace dc = delvane_common;

bool on_sensor(cv::Point2f p, cv::Size sensor)
{
    return p.x >= 0.0F && p.x < static_cast<float>(sensor.width) && p.y >= 0.0F &&
           p.y < static_cast<float>(sensor.height);
}

// The plane coordinates of every channel along the target's columns (u) and rows (v): they depend on one of the
// two only.
struct PlaneAxes {
    PlaneAxes(const std::vector<ChannelGeometry>& channels, const cv::Rect& target, double zoom, std::uint64_t columns,
              std::uint64_t rows)
        : u(channels.size()), v(channels.size())
    {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            for (std::uint64_t x = 0; x < columns; ++x)
                u[c].push_back(
                    plane_coordinate(channels[c].offset_x, target.x, target.width, zoom, static_cast<int>(x)));
            for (std::uint64_t y = 0; y < rows; ++y)
                v[c].push_back(
                    plane_coordinate(channels[c].offset_y, target.y, target.height, zoom, static_cast<int>(y)));
        }
    }
    std::vector<std::vector<float>> u;
    std::vector<std::vector<float>> v;
};

// Positions of one pixel's channels, each computed once however many wavelengths use it; both samples of a channel
// share its normalised coordinates.
class PixelPositions {
public:
    PixelPositions(const std::vector<ChannelGeometry>& channels, const PlaneAxes& axes)
        : channels_(channels), axes_(axes), normalised_(channels.size()), first_(channels.size()),
          second_(channels.size()), normalised_stamp_(channels.size(), 0), first_stamp_(channels.size(), 0),
          second_stamp_(channels.size(), 0)
    {
    }

    void move_to(std::uint64_t x, std::uint64_t y)
    {
        x_ = x;
        y_ = y;
        ++stamp_;
    }

    cv::Point2f first(std::int64_t channel) { return get(channel, first_, first_stamp_, false); }
    cv::Point2f second(std::int64_t channel) { return get(channel, second_, second_stamp_, true); }

private:
    cv::Point2f get(std::int64_t channel, std::vector<cv::Point2f>& cache, std::vector<std::uint64_t>& stamps,
                    bool single_precision)
    {
        if (channel < 0 || static_cast<std::size_t>(channel) >= channels_.size()) {
            log_debug("lut refused: the dispersion table names channel " + std::to_string(channel) + " of " +
                      std::to_string(channels_.size()));
            throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
        }
        const auto c = static_cast<std::size_t>(channel);
        if (stamps[c] != stamp_) {
            if (normalised_stamp_[c] != stamp_) {
                normalised_[c] = normalised_position(channels_[c], axes_.u[c][x_], axes_.v[c][y_]);
                normalised_stamp_[c] = stamp_;
            }
            cache[c] = distorted_position(channels_[c], normalised_[c], single_precision);
            stamps[c] = stamp_;
        }
        return cache[c];
    }

    const std::vector<ChannelGeometry>& channels_;
    const PlaneAxes& axes_;
    std::vector<NormalisedPosition> normalised_;
    std::vector<cv::Point2f> first_;
    std::vector<cv::Point2f> second_;
    std::vector<std::uint64_t> normalised_stamp_;
    std::vector<std::uint64_t> first_stamp_;
    std::vector<std::uint64_t> second_stamp_;
    std::uint64_t stamp_ = 0;
    std::uint64_t x_ = 0;
    std::uint64_t y_ = 0;
};
}  // namespace

std::shared_ptr<dc::lut_table> build_lens_table(const dc::lensCalib::data& lens_record,
                                                const dc::homography::data& homography_record,
                                                const dc::offsets& offsets, const dc::dispersion& dispersion,
                                                cv::Size& sensor)
{
    const double zoom = offsets.get_zoom();
    const dc::lensCalib lens(lens_record);  // refuses records whose lists do not match; fills the lens defaults
    const dc::homography homography_model(homography_record);
    const std::size_t channel_count = lens.get_roi_count();
    const std::vector<cv::Point2f> channel_offsets = offsets.get_cube_offsets()
                                                         ? *offsets.get_cube_offsets()
                                                         : std::vector<cv::Point2f>(channel_count);
    const auto channels = channel_geometry(lens, homography_record, channel_offsets);

    const auto table = dispersion.getDispersionLutShared(offsets.get_cube_offsets(), homography_model, lens, zoom);
    const cv::Size map_size = dispersion.get_sensitivity_data().size();
    const auto [width, height, wavelengths] = dispersion.get_dispersion_correced_size();
    if (table->size() != width * height * wavelengths)
        throw common::exception_invalid_state(translate("Error in dispersion cache"), 1);

    auto lut = make_table(width, height, wavelengths, false);
    auto* const records = static_cast<dc::lut_data_t*>(lut->memory()->get_mutable());
    const cv::Rect target = homography_record.target_roi;
    const PlaneAxes axes(channels, target, zoom, width, height);
    parallel_indices(height, [&](std::size_t row) {
        PixelPositions positions(channels, axes);
        for (std::uint64_t column = 0; column < width; ++column) {
            positions.move_to(column, row);
            const std::uint64_t first = (row * width + column) * wavelengths;
            for (std::uint64_t k = 0; k < wavelengths; ++k) {
                const auto& record = (*table)[first + k];
                const cv::Point2f p0 = positions.first(record.channel_a);
                const cv::Point2f p1 = positions.second(record.channel_b);
                const bool on0 = on_sensor(p0, map_size);
                const bool on1 = on_sensor(p1, map_size);
                const auto w = static_cast<float>(record.weight_a);
                dc::lut_data_t& out = records[first + k];
                if (on0 && on1)
                    out = {p0.x, p0.y, w, p1.x, p1.y, 1.0F - w};
                else if (on0)
                    out = {p0.x, p0.y, 1.0F, 0.0F, 0.0F, 0.0F};
                else if (on1)
                    out = {0.0F, 0.0F, 0.0F, p1.x, p1.y, 1.0F};
                else
                    out = {};
            }
        }
    });
    sensor = map_size;
    return lut;
}
}  // namespace halvex::delvane_processing::detail
