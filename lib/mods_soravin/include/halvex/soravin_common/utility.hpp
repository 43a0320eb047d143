#pragma once
#include <cstdint>

#include <opencv2/core/types.hpp>

#include <halvex/common/export.hpp>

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

/// The position (x, y) of an extent seen in `orientation`, turned about the extent's centre.
HALVEX_EXPORT cv::Point_<double> orient(cv::Point_<double> position, const sensor_orientation& orientation,
                                        const data_size& extent);
}  // namespace halvex::soravin_common::utility
