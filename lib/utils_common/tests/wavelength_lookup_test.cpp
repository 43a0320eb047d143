/*
 * Pins the numeric edge cases of the wavelength helpers: the nearest list entry, the mean step
 * between entries, and interpolation at target wavelengths. Expected values are small enough to
 * work out by hand.
 */
#include <halvex/common/wavelength_lookup.hpp>

#include <cstddef>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

namespace {
namespace hc = halvex::common;

TEST(Wavelengths, ClosestEntryLowestIndexWinsTies)
{
    const std::vector<unsigned> list{450, 490, 510};
    // The flag is true when the distance to the nearest entry is at least the third argument. For
    // 500 the distances are 50, 10 and 10, so index 1 wins the tie and 10 reaches the limit; for
    // 495 the distance is 5, which stays below it.
    EXPECT_EQ(hc::find_closest_wavelength(500, list, 10), std::make_pair(true, std::size_t{1}));
    EXPECT_EQ(hc::find_closest_wavelength(495, list, 10), std::make_pair(false, std::size_t{1}));
    EXPECT_EQ(hc::find_closest_wavelength(600, list, 100), std::make_pair(false, std::size_t{2}));
    EXPECT_EQ(hc::find_closest_wavelength(0, list, 1), std::make_pair(true, std::size_t{0}));
    EXPECT_THROW(hc::find_closest_wavelength(500, {}, 10), hc::exception_invalid_argument);
}

TEST(Wavelengths, AverageDistanceRoundsHalfAwayFromZero)
{
    // The steps 10 and 15 average 12.5, which becomes 13; the falling list keeps its sign and
    // gives -13. Fewer than two entries have no step and give 0.
    EXPECT_EQ(hc::get_average_wavelength_distance({400, 410, 425}), 13);
    EXPECT_EQ(hc::get_average_wavelength_distance({425, 410, 400}), -13);
    EXPECT_EQ(hc::get_average_wavelength_distance({400, 401, 402, 404}), 1);
    EXPECT_EQ(hc::get_average_wavelength_distance({500}), 0);
    EXPECT_EQ(hc::get_average_wavelength_distance({}), 0);
}

TEST(Wavelengths, FastInterpolation)
{
    const std::vector<unsigned> wavelengths{400, 401, 402, 403, 404};
    const std::vector<unsigned> samples{0, 10, 20, 30, 40};
    std::vector<double> targets{400.5, -3.0, 410.0};
    // The -1 values show that the zeros expected below were really written.
    double out[3] = {-1, -1, -1};
    ASSERT_TRUE(hc::fastinterp(wavelengths, 5, samples, targets, 3, 1, out));
    EXPECT_DOUBLE_EQ(out[0], 15.0);  // k = 1: 10 * 0.5 + 20 * 0.5
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
    // The targets are overwritten with their offsets from the first wavelength. A negative target
    // is first raised to 0, so -3 becomes 0 - 400 = -400.
    EXPECT_EQ(targets, (std::vector<double>{0.5, -400.0, 10.0}));
}

TEST(Wavelengths, FastInterpolationRefusesArgumentsItCannotHonour)
{
    std::vector<double> targets{400.5};
    double out[2] = {};
    // Two targets are asked for, but the vector holds only one.
    EXPECT_FALSE(hc::fastinterp({400, 401}, 2, {0, 1}, targets, 2, 1, out));
    EXPECT_FALSE(hc::fastinterp({}, 2, {0, 1}, targets, 1, 1, out));
    EXPECT_FALSE(hc::fastinterp({400, 401}, 2, {0, 1}, targets, 1, 1, nullptr));
    // A refused call must leave the targets as they were, because a successful one rewrites them
    // in place.
    EXPECT_EQ(targets[0], 400.5);
    // n larger than the samples: the missing sample gives 0 instead of a read past the end
    std::vector<double> far{401.5};
    ASSERT_TRUE(hc::fastinterp({400}, 100, {0, 1}, far, 1, 1, out));
    EXPECT_EQ(out[0], 0.0);
}
}  // namespace
