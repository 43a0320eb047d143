/*
 * Maps a position on the sensor to its place after mirroring and quarter turns, working about the
 * midpoint of the first and last index so that corner pixels land on corner pixels.
 */
#include <halvex/soravin_common/utility.hpp>

namespace halvex::soravin_common::utility {
cv::Point_<double> orient(cv::Point_<double> position, const sensor_orientation& orientation, const data_size& extent)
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
    // Quarter turns swap the centres along with the axes: on a 4 x 3 sensor (last indices 3 and 2)
    // rotation 1 takes (0, 0) to (2, 0), and rotation 3 takes it to (0, 3).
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
        // After a quarter turn this coordinate runs along the old y axis, so it is mirrored within
        // last_y.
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
