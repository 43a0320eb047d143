#pragma once
// The packed row body eight voxels at a time, for processors with AVX2: the same operations in the same order as
// cube_row_packed, lane by lane, so the bits do not change; only gathers replace the scalar reads.
#include <cstdint>

#include "avx2_available.hpp"
#include "cpu_lut_compact.hpp"
#include "cpu_lut_rows.hpp"

namespace halvex::delvane_processing::detail {
using row_function = void (*)(const RowJob&, std::uint64_t);

/// cube_row_packed for 16-bit and float frames of two columns at least, channels in groups of eight (the last group
/// ending with the last channel; fewer than eight channels as cube_row_packed does them). Only for a job that `packed`
/// accepts, on a processor with AVX2.
template <typename Raw, typename Cube, bool WithInfo>
row_function avx2_row();

/// compact_row eight voxels at a time, for any frame (an 8-bit frame is sampled position by position); only on a
/// processor with AVX2.
template <typename Raw, typename Cube, bool WithInfo>
compact_row_function avx2_compact_row();
}  // namespace halvex::delvane_processing::detail
