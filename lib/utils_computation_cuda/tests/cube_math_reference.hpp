#pragma once
// A host reference of the cube arithmetic, written from its conversion and arithmetic tables and independent of the
// kernels and their conversion helpers: 64-bit integer arithmetic reduced modulo 2^32, std::trunc, the host's own
// float rounding and libm.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <halvex/cuda/computation/cube_math.hpp>

namespace halvex::cuda::computation::testing {

/// The five element types, for tables of cases.
enum class element_kind {
    u8,
    u16,
    u32,
    f32,
    f64
};

template <typename T>
struct type_tag {
    using type = T;
};

/// f(type_tag<T>{}) for the element type T of `kind`.
template <typename F>
decltype(auto) with_element_type(element_kind kind, F&& f)
{
    switch (kind) {
    case element_kind::u8: return f(type_tag<unsigned char>{});
    case element_kind::u16: return f(type_tag<unsigned short>{});
    case element_kind::u32: return f(type_tag<unsigned int>{});
    case element_kind::f32: return f(type_tag<float>{});
    case element_kind::f64: break;
    }
    return f(type_tag<double>{});
}

inline const char* kind_name(element_kind kind)
{
    constexpr const char* names[] = {"u8", "u16", "u32", "f32", "f64"};
    return names[static_cast<int>(kind)];
}

namespace reference {

/// A value of an element type or the float the arithmetic passes through, converted into U.
template <typename U, typename V>
U convert(V v)
{
    if constexpr (std::is_same_v<U, double>) {
        return static_cast<double>(v);
    } else if constexpr (std::is_same_v<U, float>) {
        return static_cast<float>(v);  // the host rounds to nearest, ties to even, and overflows to infinity
    } else if constexpr (std::is_floating_point_v<V>) {
        const double d = static_cast<double>(v);
        std::uint64_t wide = 0;
        if (d >= 4294967296.0) {
            wide = 0xffffffffu;
        } else if (d >= 1.0) {
            wide = static_cast<std::uint64_t>(std::trunc(d));
        }  // below 1, negative and NaN: 0
        return static_cast<U>(wide % (std::uint64_t{std::numeric_limits<U>::max()} + 1));
    } else {
        return static_cast<U>(static_cast<std::uint64_t>(v) % (std::uint64_t{std::numeric_limits<U>::max()} + 1));
    }
}

/// A value of U through single precision and back.
template <typename U>
U through_float(U v)
{
    return convert<U>(convert<float>(v));
}

}  // namespace reference

/// out = second (op) first for one element.
template <typename T, typename U>
U reference_math(MathType op, T second, T first)
{
    using reference::convert;
    const U a = convert<U>(second);
    const U b = convert<U>(first);
    if (op == MathType::power) {
        return reference::through_float(convert<U>(std::pow(convert<float>(a), convert<float>(b))));
    }
    if (op == MathType::logarithm) {
        return reference::through_float(
            convert<U>(std::log(static_cast<double>(a)) / std::log(static_cast<double>(b))));
    }
    if constexpr (std::is_floating_point_v<U>) {
        U r = 0;
        switch (op) {
        case MathType::add: r = a + b; break;
        case MathType::subtract: r = a - b; break;
        case MathType::multiply: r = a * b; break;
        default: r = a / b; break;
        }
        return reference::through_float(r);
    } else {
        // Modulo 2^64, of which the low 32 bits are the result modulo 2^32.
        const std::uint64_t x = a;
        const std::uint64_t y = b;
        std::uint64_t r = 0;
        switch (op) {
        case MathType::add: r = x + y; break;
        case MathType::subtract: r = x - y; break;
        case MathType::multiply: r = x * y; break;
        default: r = y == 0 ? 0 : x / y; break;
        }
        const auto low = static_cast<std::uint32_t>(r & 0xffffffffu);
        if constexpr (std::is_same_v<U, unsigned int>) {
            return convert<U>(convert<float>(low));
        } else {
            // The 32 bits read as a signed value: negative results store 0.
            const std::int64_t as_signed = low >= 0x80000000u ? std::int64_t{low} - (std::int64_t{1} << 32) : low;
            return convert<U>(static_cast<float>(as_signed));
        }
    }
}

/// Whether a kernel's result matches the reference: integer outputs and the four arithmetic operations bit for
/// bit (any NaN matches any NaN); power and logarithm within 4 units in the last place of float, as a device's
/// math library may round them differently from the host's.
template <typename U>
bool matches_reference(MathType op, U got, U want)
{
    if constexpr (!std::is_floating_point_v<U>) {
        return got == want;
    } else {
        if (std::isnan(got) || std::isnan(want)) {
            return std::isnan(got) && std::isnan(want);
        }
        if (op != MathType::power && op != MathType::logarithm) {
            return std::memcmp(&got, &want, sizeof(U)) == 0;
        }
        if (std::isinf(got) || std::isinf(want) || got == want) {
            return got == want;
        }
        const auto g = static_cast<float>(got);
        const auto w = static_cast<float>(want);
        return std::fabs(g - w) <=
               4.0f * (std::nextafter(std::fabs(w), std::numeric_limits<float>::infinity()) - std::fabs(w));
    }
}

/// Values at the edges of the conversions and the arithmetic that T can hold, as T.
template <typename T>
std::vector<T> edge_values()
{
    std::vector<double> values{0, 1, 255};
    if constexpr (sizeof(T) >= 2) {
        values.insert(values.end(), {256, 300, 4097, 65535});
    }
    if constexpr (sizeof(T) >= 4) {
        values.insert(values.end(), {16777217, 4294967295.0});
    }
    if constexpr (std::is_floating_point_v<T>) {
        const double inf = std::numeric_limits<double>::infinity();
        values.insert(values.end(), {0.1, 300.7, -5, 1e10, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()});
    }
    std::vector<T> typed;
    for (const double v : values) {
        typed.push_back(static_cast<T>(v));
    }
    return typed;
}

}  // namespace halvex::cuda::computation::testing
