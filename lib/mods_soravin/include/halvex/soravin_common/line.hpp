#pragma once
#include <opencv2/core/types.hpp>

namespace halvex::soravin_common::geometry::base {
/// A straight segment on the sensor, in pixel coordinates counted from 0 (fractions allowed).
template <typename T>
struct line {
    cv::Point_<T> start;
    cv::Point_<T> end;
};
}  // namespace halvex::soravin_common::geometry::base
