#pragma once
// The dark subtraction of a cube on the host. The GPU route computes the same arithmetic in its kernel, so both
// agree bit for bit: values on the 12-bit scale (8-bit times 16), the reference scaled by the integration-time
// ratio in single precision and truncated, the difference in 32 bits, an 8-bit cube storing the result / 16.
#include <cstdint>

#include <opencv2/core/mat.hpp>

#include <halvex/data/fwd.hpp>

namespace halvex::mods::delvane::detail {
/// Info bit of a saturated dark or a difference below minus the tolerance.
inline constexpr std::uint16_t dark_flag = 0x0008;

/// Subtracts `dark` from `cube` in place and ORs the dark's info words into `info` (its saturation bit 0x0001
/// moved to 0x0008). `cube` is a GenericData of 8 or 16 bits, `dark` one of const 8 or 16 bits, both of the same
/// dims and layout 1; `info` and `dark_info` hold one 16-bit word per cube pixel. `ratio` scales the dark when
/// `correct` is set. Throws exception_invalid_argument for other types or dims.
void dark_subtract_host(data::IGenericData& cube, data::IGenericData& info, const data::IGenericData& dark,
                        const cv::Mat& dark_info, double ratio, bool correct, int tolerance);
}  // namespace halvex::mods::delvane::detail
