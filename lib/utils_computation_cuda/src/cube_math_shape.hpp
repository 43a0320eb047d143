#pragma once
// How the operand `first` of the cube arithmetic is broadcast over the full operand `second`.
#include <cstdint>
#include <optional>

#include "kernels/cube_math.hpp"

namespace halvex::cuda::computation::detail {

/// Columns, rows and channels of a buffer, as the 32-bit values the cube arithmetic compares.
struct math_extents {
    std::uint32_t columns;
    std::uint32_t rows;
    std::uint32_t channels;
};

/// The shape of `first` against `second`: full when their dimensions are equal, else spatial for one channel of the
/// same columns and rows, else, for a 1 x 1 `first`, scalar for one channel and spectral for `second`'s channels;
/// empty when none fits. Full is tried first, so equal dimensions are always full (1 x 1 x 1 against 1 x 1 x 1 too),
/// and spatial before scalar (1 x 1 x 1 against 1 x 1 x N is spatial).
std::optional<kernels::math_shape> classify_math_operands(const math_extents& first, const math_extents& second);

}  // namespace halvex::cuda::computation::detail
