#include <halvex_cuda/device_math.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/test_kernels.hpp"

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

/// Units in the last place of float between a and b.
std::int64_t ulps(float a, float b)
{
    std::int32_t ia = 0;
    std::int32_t ib = 0;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    ia = ia < 0 ? std::numeric_limits<std::int32_t>::min() - ia : ia;
    ib = ib < 0 ? std::numeric_limits<std::int32_t>::min() - ib : ib;
    return std::abs(static_cast<std::int64_t>(ia) - ib);
}

/// The functions the library's kernels call, run in a kernel: a * b + c is two roundings (no contraction, also in a
/// build for a machine with fused multiply-add), fmaf one; sqrtf is exact; the transcendental ones agree with the
/// host's within the dialect's 4 units in the last place.
TEST(DeviceArithmetic, KernelsComputeWhatTheHostComputes)
{
    const std::vector<float> a{1.0f + std::ldexp(1.0f, -23), 2.0f, 0.3f, 1e-30f, 7.5f};
    const std::vector<float> b{1.0f - std::ldexp(1.0f, -23), 10.0f, -1.5f, 0.5f, 0.0f};
    const std::vector<float> c{-1.0f, 0.25f, -0.75f, 1.0f, 0.999f};
    const auto n = static_cast<unsigned int>(a.size());
    float* device = nullptr;
    ASSERT_EQ(cudaMallocManaged(reinterpret_cast<void**>(&device), (3 + 6) * n * sizeof(float)), cudaSuccess);
    std::copy(a.begin(), a.end(), device);
    std::copy(b.begin(), b.end(), device + n);
    std::copy(c.begin(), c.end(), device + 2 * n);
    float* out = device + 3 * n;
    halvex_cuda::testing::launch_device_math(device, device + n, device + 2 * n, out, n, nullptr);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (unsigned int i = 0; i < n; ++i) {
        volatile float product = a[i] * b[i];  // volatile: rounded to float here, whatever the compiler may fuse
        const float two_roundings = product + c[i];
        EXPECT_EQ(__float_as_uint(out[6 * i + 5]), __float_as_uint(two_roundings)) << "a * b + c of row " << i;
        EXPECT_EQ(__float_as_uint(out[6 * i + 3]), __float_as_uint(std::fma(a[i], b[i], c[i]))) << "row " << i;
        EXPECT_EQ(__float_as_uint(out[6 * i + 2]), __float_as_uint(std::sqrt(a[i]))) << "row " << i;
        EXPECT_LE(ulps(out[6 * i + 0], std::pow(a[i], b[i])), 4) << "powf of row " << i;
        EXPECT_LE(ulps(out[6 * i + 1], static_cast<float>(std::log(static_cast<double>(a[i])))), 4) << "row " << i;
        EXPECT_LE(ulps(out[6 * i + 4], std::acos(c[i])), 4) << "acosf of row " << i;
    }
    EXPECT_EQ(out[5], 0.0f) << "the product of row 0 rounds to 1 before the sum";
    cudaFree(device);
}

}  // namespace
