/*
 * Checks how a set of capability codes is folded into one int, with one bit for each known code
 * and nothing for the others. Each table row supplies raw codes, which the test casts to the enum
 * type and compares with the exact bitmap.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "capability_bitmap.hpp"

namespace {
using Capability = halvex::data::OperatingModeCapabilities::OperatingModeCapabilities;

struct BitmapCase {
    const char* name;
    // Plain ints, so a row can also hold numbers that are not known capabilities.
    std::set<int> codes;
    int bitmap;
};

class CapabilityBitmap : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(CapabilityBitmap, SetsExactlyTheBitsOfKnownCodes)
{
    std::set<Capability> capabilities;
    for (const int code : GetParam().codes) {
        capabilities.insert(static_cast<Capability>(code));
    }
    EXPECT_EQ(halvex::sdk::capability2bitmap(capabilities), GetParam().bitmap);
}

// The 26 known codes fill bits 0 to 25, which gives 0x3ffffff. Code 1032 lies between two known
// neighbours and still adds no bit.
INSTANTIATE_TEST_SUITE_P(
    Codes, CapabilityBitmap,
    ::testing::Values(BitmapCase{"first_and_last", {1010, 2057}, 0x1 | 0x2000000},
                      BitmapCase{"distance_before_spectral_radiance", {2053, 2055}, 0x200000 | 0x800000},
                      BitmapCase{"unknown_codes", {1032, 9999}, 0}, BitmapCase{"empty", {}, 0},
                      BitmapCase{"all_known",
                                 {1010, 1011, 1020, 1021, 1030, 1031, 1033, 2010, 2011, 2012, 2013, 2014, 2015,
                                  2020, 2031, 2032, 2042, 2044, 2050, 2051, 2052, 2053, 2054, 2055, 2056, 2057},
                                 0x3ffffff}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
