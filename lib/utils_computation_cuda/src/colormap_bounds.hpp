#pragma once
// What the colour-map kernels receive besides the buffers: the lower bound in the input's element type and the value
// of a full channel in the output's, as pure functions of the bounds the caller passed.
#include <algorithm>
#include <limits>
#include <type_traits>

#include <halvex_cuda/element_conversion.hpp>

namespace halvex::cuda::computation::detail {

/// `min` as an element of T: floating types take it as it is; integer types round it to nearest with halves up,
/// saturated to the type (negative and NaN give 0).
template <typename T>
T colormap_lower_bound(float min)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(min);
    } else {
        const unsigned int rounded = halvex_cuda::truncate_to_u32(static_cast<double>(min) + 0.5);
        return static_cast<T>(std::min<unsigned int>(rounded, std::numeric_limits<T>::max()));
    }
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
