// The element conversions kernels share, on the host side where they must not rely on casts of out-of-range values.
#include <halvex_cuda/element_conversion.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace halvex::cuda::computation::testing::element_conversion_test {
namespace {
using halvex_cuda::convert_element;
using halvex_cuda::round_to_float;
using halvex_cuda::truncate_to_u32;

// Checks the conversions between element types on the host against tables of exact results.
// truncate_to_u32 is tested for clamping to the unsigned 32-bit range and round_to_float for
// rounding to the nearest float. convert_element is then tested for the combined effect, where a
// floating value is clamped to 32 bits before a narrower type keeps its low bits.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct truncation_case {
    const char* name;
    double value;
    unsigned int expected;
};

class TruncateToU32 : public ::testing::TestWithParam<truncation_case> {};

TEST_P(TruncateToU32, ClampsFromFloatAndDouble)
{
    const truncation_case& row = GetParam();
    EXPECT_EQ(truncate_to_u32(row.value), row.expected);
    const auto single = static_cast<float>(row.value);
    // The float overload is held to the row only if the value survives the cast unchanged; NaN
    // needs its own test because it never equals itself. -0.5 is checked both ways, while
    // 4294967295 would become 4294967296 as a float and is checked as a double only.
    if (static_cast<double>(single) == row.value || std::isnan(row.value)) {
        EXPECT_EQ(truncate_to_u32(single), row.expected) << "as float";
    }
}

// The upper limit is approached from both sides: 4294967295.75 still truncates into range, and
// 2^32 is the first whole number that has to be clamped.
INSTANTIATE_TEST_SUITE_P(Values, TruncateToU32,
                         ::testing::Values(truncation_case{"nan", nan, 0}, truncation_case{"minus_infinity", -inf, 0},
                                           truncation_case{"negative", -5.0, 0},
                                           truncation_case{"negative_fraction", -0.5, 0},
                                           truncation_case{"minus_zero", -0.0, 0}, truncation_case{"fraction", 0.9, 0},
                                           truncation_case{"truncates_toward_zero", 300.7, 300},
                                           truncation_case{"largest", 4294967295.0, 4294967295u},
                                           truncation_case{"just_below_2_to_32", 4294967295.75, 4294967295u},
                                           truncation_case{"2_to_32", 4294967296.0, 4294967295u},
                                           truncation_case{"far_above", 1e300, 4294967295u},
                                           truncation_case{"infinity", inf, 4294967295u}),
                         [](const auto& row) { return std::string(row.param.name); });

// Comparing bit patterns tells -0.0 from 0.0, which compare equal as floats. memcpy reads the
// representation without breaking the aliasing rules.
std::uint32_t bits(float v)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct rounding_case {
    const char* name;
    double value;
    float expected;
};

class RoundDoubleToFloat : public ::testing::TestWithParam<rounding_case> {};

TEST_P(RoundDoubleToFloat, RoundsToNearestEvenAndOverflowsToInfinity)
{
    EXPECT_EQ(bits(round_to_float(GetParam().value)), bits(GetParam().expected));
}

constexpr float largest = std::numeric_limits<float>::max();
constexpr float finf = std::numeric_limits<float>::infinity();

// 16777217 lies halfway between the floats 16777216 and 16777218 and goes to the one with the even
// significand. By the same rule half an ulp above the largest float rounds up to infinity, while a
// value just below that midpoint falls back to the largest float.
INSTANTIATE_TEST_SUITE_P(
    Values, RoundDoubleToFloat,
    ::testing::Values(rounding_case{"tenth", 0.1, 0.1f}, rounding_case{"tie_to_even", 16777217.0, 16777216.0f},
                      rounding_case{"minus_zero", -0.0, -0.0f}, rounding_case{"subnormal_kept", 1e-40, 1e-40f},
                      rounding_case{"largest_float", static_cast<double>(largest), largest},
                      rounding_case{"below_half_an_ulp_above_largest", 0x1.fffffefffffffp127, largest},
                      rounding_case{"half_an_ulp_above_largest", 0x1.ffffffp127, finf},
                      rounding_case{"far_above", 1e300, finf}, rounding_case{"far_below", -1e300, -finf},
                      rounding_case{"minus_infinity", -inf, -finf}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RoundToFloat, KeepsNanAndRoundsUnsigned32BitValuesToNearestEven)
{
    EXPECT_TRUE(std::isnan(round_to_float(nan)));
    EXPECT_EQ(round_to_float(16777217u), 16777216.0f);
    // This tie goes up: 16777219 lies between 16777218 and 16777220, and the latter has the even
    // significand.
    EXPECT_EQ(round_to_float(16777219u), 16777220.0f);
    EXPECT_EQ(round_to_float(4294967295u), 4294967296.0f);
    EXPECT_EQ(round_to_float(-16777217), -16777216.0f);
}

TEST(ConvertElement, NarrowsToLowBitsAfterClamping)
{
    // 300.7 truncates to 300, whose low byte is 300 - 256 = 44. 1e10 is first clamped to
    // 4294967295, whose low byte is 255. 65541 keeps 65541 - 65536 = 5.
    EXPECT_EQ((convert_element<unsigned char>(300.7f)), 44);
    EXPECT_EQ((convert_element<unsigned char>(1e10)), 255);
    EXPECT_EQ((convert_element<unsigned char>(-5.0f)), 0);
    EXPECT_EQ((convert_element<unsigned char>(nan)), 0);
    EXPECT_EQ((convert_element<unsigned short>(65541u)), 5);
    EXPECT_EQ((convert_element<unsigned short>(static_cast<unsigned char>(200))), 200);
    EXPECT_EQ((convert_element<unsigned int>(static_cast<unsigned short>(65535))), 65535u);
    EXPECT_EQ((convert_element<unsigned int>(inf)), 4294967295u);
    EXPECT_EQ((convert_element<double>(4294967295u)), 4294967295.0);
    EXPECT_EQ((convert_element<float>(1e300)), finf);
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::element_conversion_test
