#pragma once
// What each element type of GenericData supports: its OpenCV depth and its kind code in files.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::data {

/// Element types that are not numbers (such as look-up-table records) get this primary template: a library may
/// instantiate GenericData for them, and their conversions, matrix views and raw saving are refused.
template <typename V>
struct element_traits {
    static constexpr bool numeric = false;
    /// OpenCV depth code (CV_8U = 0 ... CV_64F = 6), -1 when OpenCV has none.
    static constexpr int cv_depth = -1;
    /// Sample format of side files and blob type of measurement files: 1 unsigned, 2 signed, 3 floating, 4 other.
    static constexpr std::uint8_t kind_code = 4;
};

namespace detail {
template <int Depth, std::uint8_t Kind>
struct numeric_element {
    static constexpr bool numeric = true;
    static constexpr int cv_depth = Depth;
    static constexpr std::uint8_t kind_code = Kind;
};
}  // namespace detail

// Depth codes: CV_8U 0, CV_8S 1, CV_16U 2, CV_16S 3, CV_32S 4, CV_32F 5, CV_64F 6. Unsigned 32-bit data has no
// OpenCV depth of its own and is presented as signed 32-bit. 32/64-bit integers and char are kind 4, not 1 or 2.
template <>
struct element_traits<unsigned char> : detail::numeric_element<0, 1> {
};
template <>
struct element_traits<char> : detail::numeric_element<1, 4> {
};
template <>
struct element_traits<signed char> : detail::numeric_element<1, 2> {
};
template <>
struct element_traits<unsigned short> : detail::numeric_element<2, 1> {
};
template <>
struct element_traits<short> : detail::numeric_element<3, 2> {
};
template <>
struct element_traits<unsigned int> : detail::numeric_element<4, 4> {
};
template <>
struct element_traits<int> : detail::numeric_element<4, 4> {
};
template <>
struct element_traits<float> : detail::numeric_element<5, 3> {
};
template <>
struct element_traits<double> : detail::numeric_element<6, 3> {
};
template <>
struct element_traits<long> : detail::numeric_element<-1, 4> {
};
template <>
struct element_traits<unsigned long> : detail::numeric_element<-1, 4> {
};

}  // namespace halvex::data

namespace halvex::common {

/// OpenCV type code of element type T with `channels` channels (1 to 511). Throws exception_invalid_argument
/// "invalid argument exception" for other channel counts and for types OpenCV has no depth for (long, ...).
template <typename T>
int get_mat_datatype(std::size_t channels)
{
    constexpr int depth = data::element_traits<std::remove_cv_t<T>>::cv_depth;
    if (depth < 0 || channels < 1 || channels > 511) {
        throw exception_invalid_argument(translate("invalid argument exception"), 1);
    }
    return depth + static_cast<int>(channels - 1) * 8;
}

}  // namespace halvex::common
