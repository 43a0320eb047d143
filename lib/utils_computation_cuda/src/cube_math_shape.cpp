/*
 * Compares extents alone to decide how a first operand repeats over the second, with the order of
 * the tests settling inputs that fit several shapes.
 */
#include "cube_math_shape.hpp"

namespace halvex::cuda::computation::detail {

std::optional<kernels::math_shape> classify_math_operands(const math_extents& first, const math_extents& second)
{
    using kernels::math_shape;
    if (first.columns == second.columns) {
        if (first.channels == second.channels && first.rows == second.rows) {
            return math_shape::full;
        }
        if (first.channels == 1 && first.rows == second.rows) {
            return math_shape::spatial;
        }
    }
    // Also reached when columns match but no test above did: 1 x 1 x 3 against 1 x 5 x 3 is
    // spectral.
    if (first.rows == 1 && first.columns == 1) {
        if (first.channels == 1) {
            return math_shape::scalar;
        }
        if (first.channels == second.channels) {
            return math_shape::spectral;
        }
    }
    return std::nullopt;
}

}  // namespace halvex::cuda::computation::detail
