#pragma once
#include <cstdint>

#include <opencv2/core/types.hpp>

namespace halvex::soravin_common::utility {
/// How sensor positions turn into cube orientation: quarter turns (0 to 3, counter to "rot0" ... "rot270")
/// and mirroring, before the rotation when `flip_first`, else in the rotated frame.
struct sensor_orientation {
    bool flip_x = false;
    bool flip_y = false;
    std::uint16_t rotation = 0;
    bool flip_first = true;
};

/// An extent: `width` along x, `height` along y, `channels` along the spectral axis.
struct data_size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
};

/// The position (x, y) of an extent seen in `orientation`, turned about the extent's centre. Inline: the readout
/// calls it for every sample.
inline cv::Point_<double> orient(cv::Point_<double> position, const sensor_orientation& orientation,
                                 const data_size& extent)
{
    // Last index along each axis; an extent of 0 wraps as the 32-bit value it is stored in.
    const double last_x = static_cast<double>(static_cast<std::uint32_t>(extent.width - 1U));
    const double last_y = static_cast<double>(static_cast<std::uint32_t>(extent.height - 1U));
    const double cx = last_x / 2.0;
    const double cy = last_y / 2.0;
    double x = position.x;
    double y = position.y;
    if (orientation.flip_first) {
        if (orientation.flip_x) {
            x = last_x - x;
        }
        if (orientation.flip_y) {
            y = last_y - y;
        }
    }
    const double xr = x - cx;
    const double yr = y - cy;
    double first = 0.0;
    double second = 0.0;
    switch (orientation.rotation) {
    case 1:
        first = cy - yr;
        second = cx + xr;
        break;
    case 2:
        first = cx - xr;
        second = cy - yr;
        break;
    case 3:
        first = cy + yr;
        second = cx - xr;
        break;
    default:
        first = xr + cx;
        second = yr + cy;
        break;
    }
    if (!orientation.flip_first) {
        const bool quarter = orientation.rotation == 1 || orientation.rotation == 3;
        if (orientation.flip_x) {
            first = (quarter ? last_y : last_x) - first;
        }
        if (orientation.flip_y) {
            second = (quarter ? last_x : last_y) - second;
        }
    }
    return {first, second};
}

}  // namespace halvex::soravin_common::utility
