// Values of the band-range statistics: every kernel against the host reference on edge values, worked examples,
// lists of one band, and which kernel each statistic runs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/cuda/computation/range.hpp>

#include "cube_math_reference.hpp"
#include "element_pairs.hpp"
#include "gpu_buffers.hpp"
#include "range_reference.hpp"
#include "value_text.hpp"

namespace halvex::cuda::computation::testing::range_values_test {
namespace {
using wavelength_list = std::optional<std::vector<std::uint32_t>>;

// Each RangeType the kernels compute; fwhm is left out because the reference reports a failure for
// it.
constexpr RangeType gpu_statistics[] = {RangeType::average, RangeType::median,   RangeType::minval,
                                        RangeType::maxval,  RangeType::integral, RangeType::envelope,
                                        RangeType::stddev,  RangeType::variance, RangeType::sum};

/// The start of the launch log's name of the kernel that `type` runs over two bands or more.
std::string kernel_of(RangeType type)
{
    // Indexed by the enumerator's value, so the order must follow RangeType. The entry for fwhm
    // has to stay although no test runs it, since it keeps stddev, variance and sum at 7, 8 and 9.
    constexpr const char* names[] = {"average",  "median", "minval", "maxval",   "integral",
                                     "envelope", "fwhm",   "stddev", "variance", "sum"};
    // The closing bracket ends the name, so a kernel whose name merely begins the same way does
    // not match.
    return std::string("kernel_range_") + names[static_cast<int>(type)] + "<";
}

/// compute_range over a cube of columns x rows x channels into a new one-channel output of U; `kernel` receives the
/// name of the kernel it queued.
template <typename T, typename U>
std::vector<U> run_range(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels, const std::vector<T>& cube,
                         const std::vector<std::uint32_t>& bands, const wavelength_list& wavelengths, RangeType type,
                         std::string& kernel)
{
    const auto in = make_buffer<T>(columns, rows, channels, cube);
    const auto out = make_buffer<U>(columns, rows, 1, {});
    compute_range(in, out, bands, wavelengths, type);
    // The kernel is looked up on the output's stream, the one compute_range launches on.
    kernel = last_kernel(out->get_cuda_stream());
    return values_of(*out);
}

// The reference model: 5 x 3 pixels of 7 bands.
constexpr std::uint64_t model_columns = 5;
constexpr std::uint64_t model_rows = 3;
constexpr std::uint64_t model_bands = 7;
// 15 pixels, so a model cube has 15 x 7 = 105 elements.
constexpr std::size_t model_pixels = model_columns * model_rows;

/// Finite values at the edges of the conversions that T holds, and ordinary ones so that orders and sums vary.
template <typename T>
std::vector<T> finite_edge_values()
{
    // These fit in 8 bits; the wider types add values that a narrower output cannot hold.
    std::vector<double> values{0, 1, 255, 7, 42, 3};
    if constexpr (sizeof(T) >= 2) {
        values.insert(values.end(), {300, 65535});
    }
    if constexpr (sizeof(T) >= 4) {
        // 16777217 is 2^24 + 1, the first integer that float cannot hold; it rounds to 16777216.
        // 4294967295 is the largest 32-bit value and rounds up to 2^32 in float. They show whether
        // a statistic passed through float or stayed in the input's type.
        values.insert(values.end(), {16777217, 4294967295.0});
    }
    if constexpr (std::is_floating_point_v<T>) {
        // An inexact fraction, a negative value for the unsigned outputs, a negative zero that the
        // bitwise comparison tells from zero, and a value that is subnormal in float and is lost
        // if subnormals are flushed.
        values.insert(values.end(), {0.1, -3.5, -0.0, 1e-40});
    }
    std::vector<T> typed;
    for (const double v : values) {
        typed.push_back(static_cast<T>(v));
    }
    return typed;
}

/// The model cube: the first ten pixels hold finite values only; each of the last five holds specials (infinities,
/// NaN, for double 1e300) at other bands, first, middle and last among them.
template <typename T>
std::vector<T> model_cube()
{
    const std::vector<T> finite = finite_edge_values<T>();
    std::vector<T> cube(model_pixels * model_bands);
    for (std::size_t p = 0; p < model_pixels; ++p) {
        for (std::size_t c = 0; c < model_bands; ++c) {
            // The p * c term makes the stride between bands 3 + p, so the order of values changes
            // from pixel to pixel. For an 8-bit type with six values, pixel 1 at band 2 takes
            // index (7 + 6 + 2) % 6 = 3, the value 7.
            cube[p * model_bands + c] = finite[(p * 7 + c * 3 + p * c) % finite.size()];
        }
    }
    // Integer types have no infinity or NaN, so their cubes stay finite throughout.
    if constexpr (std::is_floating_point_v<T>) {
        const T inf = std::numeric_limits<T>::infinity();
        const T nan = std::numeric_limits<T>::quiet_NaN();
        // 1e300 is finite as a double but overflows to infinity once converted to float. A minimum
        // or maximum kept in double still sees the finite value.
        const T huge = std::is_same_v<T, double> ? static_cast<T>(1e300) : inf;
        // In the ascending list, NaN comes first in pixel 10, in the middle in pixel 11 and last
        // in pixel 12, which matters because comparisons with NaN are false. Pixel 13 holds both
        // infinities, whose sum is NaN.
        const struct {
            std::size_t pixel;
            std::size_t band;
            T value;
        } specials[] = {{10, 0, nan},  {11, 3, nan},  {12, 6, nan}, {13, 1, inf},
                        {13, 5, -inf}, {14, 2, huge}, {14, 0, -inf}};
        for (const auto& s : specials) {
            cube[s.pixel * model_bands + s.band] = s.value;
        }
    }
    return cube;
}

struct band_list {
    const char* name;
    std::vector<std::uint32_t> bands;
};

/// Lists in order, with a repetition, reversed; the median also over an even count whose exchange passes do not
/// pair up, and over 256 entries, its largest list.
std::vector<band_list> model_lists(RangeType type)
{
    // The repeated band gives two equal neighbours and a wavelength step of 0. The descending list
    // turns the sign of the span and of each wavelength step.
    std::vector<band_list> lists{
        {"ascending", {0, 1, 2, 3, 4, 5, 6}}, {"repeated", {3, 3, 5}}, {"descending", {6, 5, 4, 3, 2, 1, 0}}};
    if (type == RangeType::median) {
        // For four entries the sort makes 4 / 2 + 1 = 3 passes of 3, 2 and 1 comparisons, and the
        // median then averages positions 1 and 2.
        lists.push_back({"four_entries", {5, 0, 6, 3}});
        std::vector<std::uint32_t> longest(256);
        for (std::uint32_t k = 0; k < longest.size(); ++k) {
            // Each run of seven entries visits the seven bands once, and k / 7 shifts the next run
            // by one: the first is 0, 5, 3, 1, 6, 4, 2 and the second starts at 1. Indices
            // therefore stay below model_bands while the order keeps changing.
            longest[k] = (k * 5 + k / 7) % model_bands;
        }
        lists.push_back({"256_entries", longest});
    }
    return lists;
}

/// One step towards a shorter wavelength, and one above 2^24 that float rounds.
const wavelength_list model_wavelengths = std::vector<std::uint32_t>{400, 410, 425, 16777217, 500, 90, 3000000000u};

// Runs each statistic over each of its lists for one pair of types and compares pixel by pixel
// with the reference. The cube is built once, as it depends only on the input type.
template <typename T, typename U>
void check_every_statistic_of_the_pair()
{
    const std::vector<T> cube = model_cube<T>();
    for (const RangeType type : gpu_statistics) {
        for (const band_list& list : model_lists(type)) {
            SCOPED_TRACE(kernel_of(type) + " " + list.name);
            std::string kernel;
            const std::vector<U> got = run_range<T, U>(model_columns, model_rows, model_bands, cube, list.bands,
                                                       model_wavelengths, type, kernel);
            // Each list has at least two entries, so the statistic must run its own kernel.
            // Without this check, a wrong dispatch that happens to give equal values would go
            // unnoticed.
            EXPECT_NE(kernel.find(kernel_of(type)), std::string::npos) << kernel;
            ASSERT_EQ(got.size(), model_pixels);
            // Stops after five mismatches for a list, so that a broken kernel does not flood the
            // log; the next list starts again from zero.
            int reported = 0;
            for (std::size_t p = 0; p < model_pixels && reported < 5; ++p) {
                const U want = reference_range<T, U>(type,
                                                     list_pixel(cube, model_bands, p, list.bands, model_wavelengths));
                if (!same_result(got[p], want)) {
                    ++reported;
                    ADD_FAILURE() << "pixel " << p << " gave " << text(got[p]) << ", expected " << text(want);
                }
            }
        }
    }
}

class RangeReference : public GpuTest, public ::testing::WithParamInterface<element_pair> {};

TEST_P(RangeReference, EveryStatisticOfThePairMatchesTheHostReference)
{
    // The pair is known only at run time. with_element_pair passes two tag objects, and their
    // nested type selects the instantiation.
    with_element_pair(GetParam(), [](auto input, auto output) {
        check_every_statistic_of_the_pair<typename decltype(input)::type, typename decltype(output)::type>();
    });
}

INSTANTIATE_TEST_SUITE_P(TypePairs, RangeReference, ::testing::ValuesIn(all_element_pairs()), element_pair_name);

/// One pixel whose bands hold `values`; `bands` empty lists them all in order.
struct worked_example {
    const char* name;
    element_kind input;
    element_kind output;
    RangeType type;
    // Written as double and cast to the input type when the cube is built.
    std::vector<double> values;
    std::vector<std::uint32_t> bands;
    // One wavelength for each band of the cube, picked by band index and not by position in the
    // list. It stays empty for statistics that do not use it.
    wavelength_list wavelengths;
    // Cast to the output type before comparing; NaN here means that the result must be NaN.
    double expected;
};

class RangeExample : public GpuTest, public ::testing::WithParamInterface<worked_example> {};

TEST_P(RangeExample, GivesItsResult)
{
    const worked_example& row = GetParam();
    std::vector<std::uint32_t> bands = row.bands;
    // Without a list the bands run 0, 1, 2 and so on, one for each value.
    if (bands.empty()) {
        for (std::uint32_t b = 0; b < row.values.size(); ++b) {
            bands.push_back(b);
        }
    }
    with_element_pair({row.input, row.output}, [&](auto input, auto output) {
        using T = typename decltype(input)::type;
        using U = typename decltype(output)::type;
        std::vector<T> cube;
        for (const double v : row.values) {
            cube.push_back(static_cast<T>(v));
        }
        std::string kernel;
        // The cube is a single pixel with one channel for each value, so the output has exactly
        // one element.
        const U got = run_range<T, U>(1, 1, cube.size(), cube, bands, row.wavelengths, row.type, kernel).at(0);
        // NaN never compares equal, not even to itself, so it needs its own check.
        if (std::isnan(row.expected)) {
            EXPECT_TRUE(std::isnan(static_cast<double>(got))) << text(got);
        } else {
            // An exact comparison after the cast: 18.333334 becomes the nearest float, which the
            // kernel must hit without tolerance.
            EXPECT_EQ(got, static_cast<U>(row.expected)) << text(got);
        }
    });
}

// NaN's position decides the rows that use it. The sort exchanges only when the lower value is
// greater, which is false for NaN, so NaN stays put: {nan, 1, 2} has 1 in the middle, {1, nan, 2}
// has NaN there, and {2, 1, nan} sorts to 1, 2, nan and gives 2. A minimum or maximum starts from
// the first value, so a leading NaN is never replaced and a later one is never taken.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using enum element_kind;
// Steps of 10 and 20, span 30. For the values 10, 30, 20 the integral is 10 x 20 + 20 x 25 = 700
// and the envelope is 15 x 30 = 450. Reversing the bands negates the steps and the span, hence
// -700 and -450, which the unsigned outputs turn into 0.
const wavelength_list three_wavelengths = std::vector<std::uint32_t>{500, 510, 530};

// Rows into narrower types show the final conversion: 55 / 3 truncates to 18, and 400 = 256 + 144
// keeps 144 in 8 bits. The variance of 0 and 255 is 2 x 127.5^2 / 1 = 32512.5; it becomes 32512 in
// 16 bits and 0 in 8, as 32512 is 127 x 256. The median of 16777217 and 16777219 passes through
// float as 16777216 and 16777220, and their mean is 16777218. In the double row, 2^-40 vanishes
// when both values are rounded to float.
INSTANTIATE_TEST_SUITE_P(
    Rows, RangeExample,
    ::testing::Values(
        worked_example{"u8_average_into_float", u8, f32, RangeType::average, {10, 20, 25}, {}, {}, 18.333334},
        worked_example{"u8_average_into_u8_truncates", u8, u8, RangeType::average, {10, 20, 25}, {}, {}, 18},
        worked_example{"u8_median_of_three", u8, u8, RangeType::median, {7, 3, 5}, {}, {}, 5},
        worked_example{"u16_median_into_u8_keeps_low_bits", u16, u8, RangeType::median, {300, 500, 400}, {}, {}, 144},
        worked_example{
            "u32_median_of_two_through_float", u32, u32, RangeType::median, {16777217, 16777219}, {}, {}, 16777218},
        worked_example{
            "double_median_of_two_in_single_precision", f64, f64, RangeType::median, {1.0, 1.0 + 0x1p-40}, {}, {}, 1.0},
        worked_example{"median_nan_first", f32, f32, RangeType::median, {nan, 1, 2}, {}, {}, 1},
        worked_example{"median_nan_middle", f32, f32, RangeType::median, {1, nan, 2}, {}, {}, nan},
        worked_example{"median_nan_middle_into_u16", f32, u16, RangeType::median, {1, nan, 2}, {}, {}, 0},
        worked_example{"median_nan_last", f32, f32, RangeType::median, {2, 1, nan}, {}, {}, 2},
        worked_example{"minimum_nan_first", f32, f32, RangeType::minval, {nan, 1, 2}, {}, {}, nan},
        worked_example{"minimum_nan_middle", f32, f32, RangeType::minval, {1, nan, 2}, {}, {}, 1},
        worked_example{"minimum_nan_last", f32, f32, RangeType::minval, {2, 1, nan}, {}, {}, 1},
        worked_example{"maximum_nan_first", f32, f32, RangeType::maxval, {nan, 1, 2}, {}, {}, nan},
        worked_example{"maximum_nan_middle", f32, f32, RangeType::maxval, {1, nan, 2}, {}, {}, 2},
        worked_example{"maximum_nan_last", f32, f32, RangeType::maxval, {2, 1, nan}, {}, {}, 2},
        worked_example{"u8_variance", u8, f32, RangeType::variance, {2, 4, 4, 4, 5, 5, 7, 9}, {}, {}, 4.571429},
        worked_example{"u8_variance_of_0_and_255", u8, f32, RangeType::variance, {0, 255}, {}, {}, 32512.5},
        worked_example{"u8_variance_of_0_and_255_into_u16", u8, u16, RangeType::variance, {0, 255}, {}, {}, 32512},
        worked_example{"u8_variance_of_0_and_255_into_u8", u8, u8, RangeType::variance, {0, 255}, {}, {}, 0},
        worked_example{"integral", f32, f32, RangeType::integral, {10, 30, 20}, {}, three_wavelengths, 700},
        worked_example{"envelope", f32, f32, RangeType::envelope, {10, 30, 20}, {}, three_wavelengths, 450},
        worked_example{
            "integral_reversed", f32, f32, RangeType::integral, {10, 30, 20}, {2, 1, 0}, three_wavelengths, -700},
        worked_example{
            "envelope_reversed", f32, f32, RangeType::envelope, {10, 30, 20}, {2, 1, 0}, three_wavelengths, -450},
        worked_example{
            "integral_reversed_into_u16", f32, u16, RangeType::integral, {10, 30, 20}, {2, 1, 0}, three_wavelengths, 0},
        worked_example{"envelope_reversed_into_u32",
                       f32,
                       u32,
                       RangeType::envelope,
                       {10, 30, 20},
                       {2, 1, 0},
                       three_wavelengths,
                       0}),
    [](const auto& row) { return std::string(row.param.name); });

// With one band there is nothing to combine. A case either returns the band's value unchanged or,
// for spread, integral and envelope, returns 0.
struct one_band_case {
    const char* name;
    RangeType type;
    bool own_value;  // else 0, from the statistic's own kernel
};

class RangeOneBand : public GpuTest, public ::testing::WithParamInterface<one_band_case> {};

TEST_P(RangeOneBand, GivesTheBandsOwnValueOrNoSpread)
{
    // 16777217 and 4294967295 survive only a statistic kept in the input's type.
    const std::vector<unsigned int> cube{1, 2, 16777217, 4, 5, 4294967295u};
    const one_band_case& row = GetParam();
    // Integral and envelope cannot run without wavelengths, so the second round skips them. The
    // others must give the same result with and without the list.
    const bool needs_wavelengths = row.type == RangeType::integral || row.type == RangeType::envelope;
    for (const wavelength_list& wavelengths : {wavelength_list{{400, 410, 420}}, wavelength_list{}}) {
        if (needs_wavelengths && !wavelengths) {
            continue;
        }
        SCOPED_TRACE(wavelengths ? "with wavelengths" : "without wavelengths");
        std::string kernel;
        // Two pixels of three channels; band 2 is the third and sixth element of the cube.
        const auto got = run_range<unsigned int, unsigned int>(2, 1, 3, cube, {2}, wavelengths, row.type, kernel);
        if (row.own_value) {
            EXPECT_EQ(got, (std::vector<unsigned int>{16777217, 4294967295u}));
            // Every statistic that returns the band's own value is expected to run the minimum
            // kernel, which keeps the input's type. Going through float would return 16777216 for
            // the first pixel.
            EXPECT_NE(kernel.find(kernel_of(RangeType::minval)), std::string::npos) << kernel;
        } else {
            // The variance formula would divide by n - 1 = 0 here, so the result has to be a
            // defined 0 from the statistic's own kernel.
            EXPECT_EQ(got, (std::vector<unsigned int>{0, 0}));
            EXPECT_NE(kernel.find(kernel_of(row.type)), std::string::npos) << kernel;
        }
    }
}

// The flag is true for the five statistics that a single value answers by itself, and false for
// the four that reference_range sets to zero for a list of one band.
INSTANTIATE_TEST_SUITE_P(Types, RangeOneBand,
                         ::testing::Values(one_band_case{"average", RangeType::average, true},
                                           one_band_case{"median", RangeType::median, true},
                                           one_band_case{"minval", RangeType::minval, true},
                                           one_band_case{"maxval", RangeType::maxval, true},
                                           one_band_case{"sum", RangeType::sum, true},
                                           one_band_case{"integral", RangeType::integral, false},
                                           one_band_case{"envelope", RangeType::envelope, false},
                                           one_band_case{"stddev", RangeType::stddev, false},
                                           one_band_case{"variance", RangeType::variance, false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace halvex::cuda::computation::testing::range_values_test
