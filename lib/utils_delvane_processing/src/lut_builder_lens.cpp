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
namespace dc = delvane_common;
namespace lut_builder_lens_detail {
namespace {

bool on_sensor(float x, float y, cv::Size sensor)
{
    return x >= 0.0F && x < static_cast<float>(sensor.width) && y >= 0.0F && y < static_cast<float>(sensor.height);
}

[[noreturn, gnu::noinline, gnu::cold]] void refuse(std::int64_t channel, std::size_t channels)
{
    log_debug("lut refused: the dispersion table names channel " + std::to_string(channel) + " of " +
              std::to_string(channels));
    throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
}

// The plane coordinates of every channel along the target's columns (u) and rows (v), which depend on one of the two
// only; channel index fastest, padded to whole lanes as pixel_positions reads them.
class PlaneAxes {
public:
    PlaneAxes(const ChannelLanes& lanes, const cv::Rect& target, double zoom, std::uint64_t columns, std::uint64_t rows)
        : padded_(lanes.padded), u_(columns * padded_), v_(rows * padded_)
    {
        for (std::size_t c = 0; c < lanes.channels.size(); ++c) {
            const ChannelGeometry& g = lanes.channels[c];
            for (std::uint64_t x = 0; x < columns; ++x)
                u_[x * padded_ + c] = plane_coordinate(g.offset_x, target.x, target.width, zoom, static_cast<int>(x));
            for (std::uint64_t y = 0; y < rows; ++y)
                v_[y * padded_ + c] = plane_coordinate(g.offset_y, target.y, target.height, zoom, static_cast<int>(y));
        }
    }
    const float* u(std::uint64_t x) const { return &u_[x * padded_]; }
    const float* v(std::uint64_t y) const { return &v_[y * padded_]; }

private:
    std::size_t padded_;
    std::vector<float> u_;
    std::vector<float> v_;
};

// One pixel's two sample positions in every channel and whether each lies on the sensor: every channel feeds some
// of a pixel's wavelengths, so all are computed at once, side by side.
class PixelSamples {
public:
    PixelSamples(const ChannelLanes& lanes, cv::Size sensor)
        : lanes_(lanes), sensor_(sensor), first_x_(lanes.padded), first_y_(lanes.padded), second_x_(lanes.padded),
          second_y_(lanes.padded), first_on_(lanes.padded), second_on_(lanes.padded)
    {
    }

    void move_to(const float* u, const float* v)
    {
        pixel_positions(lanes_, u, v, first_x_.data(), first_y_.data(), second_x_.data(), second_y_.data());
        for (std::size_t c = 0; c < lanes_.channels.size(); ++c) {
            first_on_[c] = on_sensor(first_x_[c], first_y_[c], sensor_);
            second_on_[c] = on_sensor(second_x_[c], second_y_[c], sensor_);
        }
    }

    /// The record of a voxel whose dispersion record names channels a and b with weight w of a.
    void write(std::int64_t a, std::int64_t b, float w, dc::lut_data_t& out) const
    {
        const std::size_t n = checked(a);
        const std::size_t m = checked(b);
        const bool on0 = first_on_[n] != 0;
        const bool on1 = second_on_[m] != 0;
        if (on0 && on1)
            out = {first_x_[n], first_y_[n], w, second_x_[m], second_y_[m], 1.0F - w};
        else if (on0)
            out = {first_x_[n], first_y_[n], 1.0F, 0.0F, 0.0F, 0.0F};
        else if (on1)
            out = {0.0F, 0.0F, 0.0F, second_x_[m], second_y_[m], 1.0F};
        else
            out = {};
    }

private:
    std::size_t checked(std::int64_t channel) const
    {
        // A negative channel turns into a huge index.
        const auto c = static_cast<std::size_t>(channel);
        if (c >= lanes_.channels.size())
            refuse(channel, lanes_.channels.size());
        return c;
    }

    const ChannelLanes& lanes_;
    cv::Size sensor_;
    std::vector<float> first_x_;
    std::vector<float> first_y_;
    std::vector<float> second_x_;
    std::vector<float> second_y_;
    std::vector<unsigned char> first_on_;
    std::vector<unsigned char> second_on_;
};
}  // namespace
}  // namespace lut_builder_lens_detail

std::shared_ptr<dc::lut_table> build_lens_table(const dc::lensCalib& lens,
                                                const dc::homography::data& homography_record,
                                                const dc::offsets& offsets, const dc::dispersion& dispersion,
                                                cv::Size& sensor)
{
    const double zoom = offsets.get_zoom();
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
    const ChannelLanes lanes(channels);
    using lut_builder_lens_detail::PixelSamples;
    using lut_builder_lens_detail::PlaneAxes;
    const PlaneAxes axes(lanes, homography_record.target_roi, zoom, width, height);
    // The dispersion records are read once, in order, and a pixel's samples are computed between its records and
    // the last pixel's: reading this far ahead keeps the memory busy meanwhile.
    constexpr std::uint64_t read_ahead = 1536 / sizeof(dc::dispersion::disp_look_up_t);
    const std::uint64_t record_count = table->size();
    parallel_indices(height, [&](std::size_t row) {
        PixelSamples samples(lanes, map_size);
        for (std::uint64_t column = 0; column < width; ++column) {
            samples.move_to(axes.u(column), axes.v(row));
            const std::uint64_t first = (row * width + column) * wavelengths;
            for (std::uint64_t k = 0; k < wavelengths; ++k) {
                if (first + k + read_ahead < record_count)
                    __builtin_prefetch(&(*table)[first + k + read_ahead]);
                const auto& record = (*table)[first + k];
                samples.write(record.channel_a, record.channel_b, static_cast<float>(record.weight_a),
                              records[first + k]);
            }
        }
    });
    sensor = map_size;
    return lut;
}
}  // namespace halvex::delvane_processing::detail
