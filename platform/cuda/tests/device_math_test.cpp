#include <halvex_cuda/device_math.hpp>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Conversion {
    const char* name;
    double value;
    unsigned int uint_rz;
    int int_rz;
    unsigned int uint_rn;
    int int_rn;
};

void PrintTo(const Conversion& row, std::ostream* os)
{
    *os << row.name;
}

class SaturatingConversion : public ::testing::TestWithParam<Conversion> {};

TEST_P(SaturatingConversion, DoubleAndFloatGiveDeviceResult)
{
    const auto& c = GetParam();
    EXPECT_EQ(__double2uint_rz(c.value), c.uint_rz);
    EXPECT_EQ(__double2int_rz(c.value), c.int_rz);
    EXPECT_EQ(__double2uint_rn(c.value), c.uint_rn);
    EXPECT_EQ(__double2int_rn(c.value), c.int_rn);
    // Every row's value is exact in float too, or rounds to a value with the same results.
    const auto f = static_cast<float>(c.value);
    EXPECT_EQ(__float2uint_rz(f), c.uint_rz);
    EXPECT_EQ(__float2int_rz(f), c.int_rz);
    EXPECT_EQ(__float2uint_rn(f), c.uint_rn);
    EXPECT_EQ(__float2int_rn(f), c.int_rn);
}

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr unsigned int umax = 4294967295u;
constexpr int imax = 2147483647;
constexpr int imin = -2147483647 - 1;

INSTANTIATE_TEST_SUITE_P(Values, SaturatingConversion,
                         ::testing::Values(Conversion{"nan_is_zero", nan_value, 0, 0, 0, 0},
                                           Conversion{"truncates_toward_zero", 300.7, 300, 300, 301, 301},
                                           Conversion{"negative_fraction", -2.5, 0, -2, 0, -2},
                                           Conversion{"tie_rounds_to_even", 3.5, 3, 3, 4, 4},
                                           Conversion{"negative_clamps_unsigned", -1e10, 0, imin, 0, imin},
                                           Conversion{"above_range_clamps", 1e12, umax, imax, umax, imax},
                                           Conversion{"plus_infinity", inf, umax, imax, umax, imax},
                                           Conversion{"minus_infinity", -inf, 0, imin, 0, imin}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SaturatingConversion, DoubleJustBelowUnsignedRangeStillFits)
{
    EXPECT_EQ(__double2uint_rz(4294967295.9), umax);
    EXPECT_EQ(__double2uint_rz(4294967294.9), 4294967294u);
    EXPECT_EQ(__double2ull_rz(1e30), std::numeric_limits<unsigned long long>::max());
    // The low bits of the clamped value, as an 8-bit output stores them.
    EXPECT_EQ(static_cast<unsigned char>(__double2uint_rz(300.7)), 44);
    EXPECT_EQ(static_cast<unsigned char>(__double2uint_rz(5e9)), 255);
}

TEST(DeviceArithmetic, FmafRoundsOnceWhilePlainExpressionRoundsTwice)
{
    // a * b is 1 - 2^-46 exactly, which float cannot hold: the product rounds to 1 and the sum to 0.
    const float a = 1.0f + std::ldexp(1.0f, -23);
    const float b = 1.0f - std::ldexp(1.0f, -23);
    volatile float product = a * b;
    EXPECT_EQ(product - 1.0f, 0.0f);
    EXPECT_EQ(fmaf(a, b, -1.0f), -std::ldexp(1.0f, -46));
    EXPECT_EQ(__fmaf_rn(a, b, -1.0f), -std::ldexp(1.0f, -46));
}

TEST(DeviceArithmetic, SaturatefClampsToUnitRange)
{
    EXPECT_EQ(__saturatef(-0.5f), 0.0f);
    EXPECT_EQ(__saturatef(0.25f), 0.25f);
    EXPECT_EQ(__saturatef(7.0f), 1.0f);
    EXPECT_EQ(__saturatef(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

}  // namespace
