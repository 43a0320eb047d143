#pragma once
// The thresholds auto_canny derives from the image mean; private, shared with the tests.
#include <cmath>
#include <utility>

namespace halvex::computation::detail {
/// Lower and upper threshold: the integer part of (1 -/+ sigma) times the mean, clamped to 0..255.
inline std::pair<double, double> canny_thresholds(double mean, double sigma)
{
    const double lower = (1.0 - sigma) * mean;
    const double upper = (1.0 + sigma) * mean;
    return {lower > 0.0 ? std::trunc(lower) : 0.0, upper < 255.0 ? std::trunc(upper) : 255.0};
}
}  // namespace halvex::computation::detail
