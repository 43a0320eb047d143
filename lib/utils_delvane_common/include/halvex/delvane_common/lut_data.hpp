#pragma once
// One record of the cubalize look-up table: the two sensor samples that form a cube voxel.
#include <cstddef>
#include <type_traits>

namespace halvex::delvane_common {
/// A voxel is w0 * frame(x0, y0) + w1 * frame(x1, y1), each frame value interpolated bilinearly. Positions are
/// absolute sensor pixels (column, row); a sample that is not used is all zero. The GPU reads the table as packed
/// 24-byte records, so size and field order are binding.
struct lut_data_t {
    float x0;
    float y0;
    float w0;
    float x1;
    float y1;
    float w1;
};
static_assert(sizeof(lut_data_t) == 24, "six packed floats");
static_assert(std::is_standard_layout_v<lut_data_t> && std::is_trivially_copyable_v<lut_data_t>);
static_assert(offsetof(lut_data_t, w0) == 8 && offsetof(lut_data_t, x1) == 12 && offsetof(lut_data_t, w1) == 20);
}  // namespace halvex::delvane_common
