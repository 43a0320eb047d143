#pragma once
// What the colour-map kernels receive besides the buffers: the lower bound in the input's element type and the value
// of a full channel in the output's, as pure functions of the bounds the caller passed.
#include <algorithm>
#include <limits>
#include <type_traits>

#include <halvex_cuda/element_conversion.hpp>

#include "scalar_conversion.hpp"

namespace halvex::cuda::computation::detail {

/// `min` as an element of T: floating types take it as it is; integer types round it to nearest with halves up,
/// saturated to the type (negative and NaN give 0).
template <typename T>
T colormap_lower_bound(float min)
{
    return rounded_as<T>(min);
}

/// The value of a full channel of U in single precision: the largest value of U, and for double outputs the
/// largest float, since the kernels carry it in single precision (the largest double would become infinity).
template <typename U>
float colormap_output_maximum()
{
    if constexpr (std::is_floating_point_v<U>) {
        return std::numeric_limits<float>::max();
    } else {
        return static_cast<float>(std::numeric_limits<U>::max());
    }
}

}  // namespace halvex::cuda::computation::detail
