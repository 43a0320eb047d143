#pragma once
// pixel_positions four channels at a time, for processors with AVX2.
#include "lut_geometry.hpp"

namespace halvex::delvane_processing::detail {
/// pixel_positions in lanes of four channels (all `padded` of them); only on a processor with AVX2.
void pixel_positions_avx2(const ChannelLanes& lanes, const float* u, const float* v, float* first_x, float* first_y,
                          float* second_x, float* second_y);
}  // namespace halvex::delvane_processing::detail
