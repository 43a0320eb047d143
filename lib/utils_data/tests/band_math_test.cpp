// The plug-ins' CPU band math: element-wise combinations over the broadcast classes, per-pixel statistics and
// whole-buffer reductions, against worked values.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data_helper.hpp>

namespace {
using buffer = halvex::data::GenericData<float>;
using math = halvex::computation::GenericDataHelper<float>::math;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float float_max = std::numeric_limits<float>::max();

// Elements are listed pixel by pixel, the channels of a pixel side by side; `values` must hold
// columns x rows x channels of them, as `make` does not check the count.
struct Shape {
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t channels;
    std::vector<float> values;
};

std::shared_ptr<buffer> make(const Shape& shape)
{
    auto result = buffer::create(shape.rows, shape.columns, shape.channels, halvex::data::MemoryFactory::FactoryArgs{});
    std::copy(shape.values.begin(), shape.values.end(), static_cast<float*>(result->memory()->get_mutable()));
    return result;
}

std::vector<float> values(const buffer& data)
{
    const auto* first = static_cast<const float*>(data.get_const_anonymous());
    return {first, first + data.length()};
}

// Equal, both NaN, or within `tolerance` of each other.
void expect_values(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 0.0F)
{
    // A fatal failure leaves only this helper, before the loop could index past the shorter
    // vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Comes first so that equal infinities pass: their difference is NaN, which `EXPECT_NEAR`
        // would reject.
        if (actual[i] == expected[i]) {
            continue;
        }
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << i << ": " << actual[i];
        } else if (tolerance > 0.0F) {
            EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
        } else {
            EXPECT_EQ(actual[i], expected[i]) << i;
        }
    }
}

using elementwise = void (*)(buffer&, const buffer* const*, std::uint8_t);

// A 1 x 2 x 2 cube X, a one-channel image I of its pixels, a spectrum of its channels and scalars.
const Shape cube_x{1, 2, 2, {2, 4, 8, 16}};
// Pixel 0 of the cube is (2, 4) and pixel 1 is (8, 16); this image gives 1 to both channels of the
// first and 2 to both of the second.
const Shape image_i{1, 2, 1, {1, 2}};
const Shape spectrum{1, 1, 2, {1, 2}};
Shape scalar(float value)
{
    return {1, 1, 1, {value}};
}

// `name` becomes part of the test's name, so it must be unique within the suite and made of
// letters, digits and underscores.
struct ElementwiseCase {
    const char* name;
    elementwise function;
    std::vector<Shape> operands;
    std::vector<float> expected;
};

class Elementwise : public ::testing::TestWithParam<ElementwiseCase> {};

TEST_P(Elementwise, CombinesByBroadcastClassFromTheLeft)
{
    const ElementwiseCase& row = GetParam();
    // Owns the buffers, since `operands` holds only raw pointers to them and must not outlive
    // them.
    std::vector<std::shared_ptr<buffer>> held;
    std::vector<const buffer*> operands;
    for (const Shape& shape : row.operands) {
        held.push_back(make(shape));
        operands.push_back(held.back().get());
    }
    // Prefilled with -9, a value no case expects, so an element left unwritten fails. The output
    // is always 1 x 2 x 2, and smaller operands are spread over it.
    auto out = make({1, 2, 2, {-9, -9, -9, -9}});
    row.function(*out, operands.data(), static_cast<std::uint8_t>(operands.size()));
    expect_values(values(*out), row.expected, 1e-6F);
}

// The order of operands counts. `image_over_x` divides 1 by 2 and 4, then 2 by 8 and 16.
// `fold_of_three` subtracts from the left: 2-1-1 = 0, 4-1-1 = 2, 8-1-2 = 5, 16-1-2 = 13.
// `log_base_1` expects infinity, as positive logarithms over log 1 = 0. A single operand is still
// spread over the output: the spectrum appears once per pixel.
INSTANTIATE_TEST_SUITE_P(
    Operations, Elementwise,
    ::testing::Values(
        ElementwiseCase{"one_minus_x", &math::subtract<float>, {scalar(1), cube_x}, {-1, -3, -7, -15}},
        ElementwiseCase{"x_minus_one", &math::subtract<float>, {cube_x, scalar(1)}, {1, 3, 7, 15}},
        ElementwiseCase{"image_over_x", &math::divide<float>, {image_i, cube_x}, {0.5F, 0.25F, 0.25F, 0.125F}},
        ElementwiseCase{"spectrum_times_x", &math::multiply<float>, {spectrum, cube_x}, {2, 8, 8, 32}},
        ElementwiseCase{"image_plus_spectrum", &math::add<float>, {image_i, spectrum}, {2, 3, 3, 4}},
        ElementwiseCase{"x_squared", &math::power<float>, {cube_x, scalar(2)}, {4, 16, 64, 256}},
        ElementwiseCase{
            "log_base_10", &math::logarithm<float>, {{1, 2, 2, {1, 10, 100, 1000}}, scalar(10)}, {0, 1, 2, 3}},
        ElementwiseCase{"log_base_1", &math::logarithm<float>, {cube_x, scalar(1)}, {inf, inf, inf, inf}},
        ElementwiseCase{"fold_of_three", &math::subtract<float>, {cube_x, scalar(1), image_i}, {0, 2, 5, 13}},
        ElementwiseCase{"one_operand_is_copied", &math::add<float>, {spectrum}, {1, 2, 1, 2}}),
    [](const auto& row) { return std::string(row.param.name); });

// With a count of 0 the null operand array must not be touched and the output keeps its 5; with a
// count of 1 the same null is an error.
TEST(Elementwise, CountZeroWritesNothingAndMissingOperandsAreRefused)
{
    auto out = make({1, 1, 1, {5}});
    math::add<float>(*out, nullptr, 0);
    EXPECT_EQ(values(*out), std::vector<float>({5}));
    // A `try` block instead of `EXPECT_THROW`, because the message is checked as well;
    // `ADD_FAILURE` covers the case that nothing is thrown.
    try {
        math::add<float>(*out, nullptr, 1);
        ADD_FAILURE() << "no refusal";
    } catch (const halvex::common::exception_invalid_argument& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), "Operands missing.");
    }
    // An operand without pixels is read as a spectrum of the output's channels: refused, not read past.
    auto full = make({1, 1, 2, {1, 2}});
    auto empty = make({0, 1, 2, {}});
    const buffer* operands[] = {full.get(), empty.get()};
    auto result = make({1, 1, 2, {0, 0}});
    EXPECT_THROW(math::add<float>(*result, operands, 2), halvex::common::exception_invalid_argument);
}

using statistic =
    std::function<void(buffer&, const buffer&, const std::vector<std::uint32_t>&, const std::vector<std::uint32_t>&)>;

// Gives statistics that need no wavelengths the signature of those that do, by dropping that
// argument, so one table holds both.
statistic plain(void (*function)(buffer&, const buffer&, const std::vector<std::uint32_t>&))
{
    return [function](buffer& out, const buffer& in, const std::vector<std::uint32_t>&,
                      const std::vector<std::uint32_t>& bands) { function(out, in, bands); };
}

statistic spectral(void (*function)(buffer&, const buffer&, const std::vector<std::uint32_t>&,
                                    const std::vector<std::uint32_t>&))
{
    return function;
}

struct StatisticCase {
    const char* name;
    statistic function;
    std::vector<float> spectrum;  // of a single pixel; every band is listed unless `bands` says otherwise
    std::vector<std::uint32_t> wavelengths;
    float expected;
    float tolerance = 0.0F;
    bool no_bands = false;
};

class Statistic : public ::testing::TestWithParam<StatisticCase> {};

TEST_P(Statistic, GivesTheWorkedValue)
{
    const StatisticCase& row = GetParam();
    // A case without a spectrum still gets an input of one channel, so its expected value must
    // come from the empty band list and not from the 7.
    const std::vector<float> spectrum = row.spectrum.empty() ? std::vector<float>{7} : row.spectrum;
    // Two pixels: the statistic of the second is that of the first.
    std::vector<float> pixels = spectrum;
    // A second, identical pixel shows up state carried over from the first.
    pixels.insert(pixels.end(), spectrum.begin(), spectrum.end());
    auto in = make({2, 1, spectrum.size(), pixels});
    auto out = make({2, 1, 1, {-9, -9}});
    std::vector<std::uint32_t> bands;
    for (std::uint32_t b = 0; !row.no_bands && b < spectrum.size(); ++b) {
        bands.push_back(b);
    }
    std::vector<std::uint32_t> wavelengths = row.wavelengths;
    // Fills in only the missing wavelengths, 10 apart from 500 on. Five bands thus lie at 500 to
    // 540, and `fwhm_peaked` {1, 4, 9, 4, 1} crosses half its peak, 4.5, at 510 + 10 x 0.5/5 = 511
    // and at 520 + 10 x 4.5/5 = 529: a width of 18.
    for (std::size_t b = wavelengths.size(); b < spectrum.size(); ++b) {
        wavelengths.push_back(static_cast<std::uint32_t>(500 + 10 * b));
    }
    row.function(*out, *in, wavelengths, bands);
    expect_values(values(*out), {row.expected, row.expected}, row.tolerance);
}

// `var_of_1_and_3`: squared deviations 1 + 1 over n - 1 = 1 give 2. `integral` adds trapezoids: 10
// x (1+3)/2 + 20 x 3 = 80. `envelope` is the area under the line between the end bands: 30 x
// (1+3)/2 = 60. Steps keep their sign, so 500, 600, 550 give 100 - 50 = 50. `sum` stops at the
// largest float where `integral` goes to infinity. Without bands, `minval` and `maxval` yield the
// largest and the lowest float, `sum` 0, and `median`, `average` and `envelope` NaN.
INSTANTIATE_TEST_SUITE_P(
    Statistics, Statistic,
    ::testing::Values(
        StatisticCase{"median_odd", plain(&math::median<float>), {3, 1, 2}, {}, 2},
        StatisticCase{"median_even", plain(&math::median<float>), {4, 1, 3, 2}, {}, 2.5F},
        StatisticCase{"median_one_band", plain(&math::median<float>), {6}, {}, 6},
        StatisticCase{"median_no_bands", plain(&math::median<float>), {}, {}, nan, 0, true},
        StatisticCase{"std_of_1_and_3", plain(&math::stdval<float>), {1, 3}, {}, 1.4142135F},
        StatisticCase{"var_of_1_and_3", plain(&math::varval<float>), {1, 3}, {}, 2},
        StatisticCase{"std_one_band", plain(&math::stdval<float>), {3}, {}, 0},
        StatisticCase{"min_passes_nan", plain(&math::minval<float>), {nan, 5, 2}, {}, 2},
        StatisticCase{"min_no_bands", plain(&math::minval<float>), {}, {}, float_max, 0, true},
        StatisticCase{"max_no_bands", plain(&math::maxval<float>), {}, {}, -float_max, 0, true},
        StatisticCase{"average_no_bands", plain(&math::average<float>), {}, {}, nan, 0, true},
        StatisticCase{"sum_no_bands", plain(&math::sum<float>), {}, {}, 0, 0, true},
        StatisticCase{"average", plain(&math::average<float>), {1, 2, 6}, {}, 3},
        StatisticCase{"sum_clamped_high", plain(&math::sum<float>), {3e38F, 3e38F}, {}, float_max},
        StatisticCase{"sum_clamped_low", plain(&math::sum<float>), {-3e38F, -3e38F}, {}, -float_max},
        StatisticCase{"integral", spectral(&math::integral<float>), {1, 3, 3}, {500, 510, 530}, 80},
        StatisticCase{"integral_overflows", spectral(&math::integral<float>), {3e38F, 3e38F}, {500, 510}, inf},
        StatisticCase{"envelope", spectral(&math::envelope<float>), {1, 3, 3}, {500, 510, 530}, 60},
        StatisticCase{"envelope_one_band", spectral(&math::envelope<float>), {4}, {500}, 0},
        StatisticCase{"envelope_no_bands", spectral(&math::envelope<float>), {}, {}, nan, 0, true},
        StatisticCase{"integral_signed_steps", spectral(&math::integral<float>), {1, 1, 1}, {500, 600, 550}, 50},
        StatisticCase{"envelope_signed_span", spectral(&math::envelope<float>), {1, 1, 1}, {500, 600, 550}, 50},
        StatisticCase{"fwhm_triangle", spectral(&math::fwhm<float>), {0, 2, 4, 2, 0}, {}, 20},
        StatisticCase{"fwhm_peaked", spectral(&math::fwhm<float>), {1, 4, 9, 4, 1}, {}, 18, 1e-4F},
        StatisticCase{"fwhm_left_search_passes", spectral(&math::fwhm<float>), {1, 8, 9, 2, 1}, {}, 21.428572F, 1e-3F},
        StatisticCase{"fwhm_falling_edge_shifted", spectral(&math::fwhm<float>), {9, 1, 5, 1, 0}, {}, 12.5F, 1e-4F},
        StatisticCase{"fwhm_peak_first", spectral(&math::fwhm<float>), {5, 4, 3, 2, 1}, {}, 0},
        StatisticCase{"fwhm_peak_last", spectral(&math::fwhm<float>), {1, 2, 3, 4, 5}, {}, 0},
        StatisticCase{"fwhm_peak_zero", spectral(&math::fwhm<float>), {0, 0, 0, 0, 0}, {}, 0},
        StatisticCase{"fwhm_two_bands", spectral(&math::fwhm<float>), {1, 2}, {}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Statistic, RefusesBandsTheInputDoesNotHave)
{
    auto in = make({1, 1, 2, {1, 2}});
    auto out = make({1, 1, 1, {0}});
    // The input has channels 0 and 1 only, so band 2 is out of range.
    EXPECT_THROW(math::sum<float>(*out, *in, {0, 2}), halvex::common::exception_invalid_argument);
    // Both bands exist, but there is only one wavelength for the two.
    EXPECT_THROW(math::integral<float>(*out, *in, {500}, {0, 1}), halvex::common::exception_invalid_argument);
}

using reduction = void (*)(buffer&, const buffer&);

struct ReductionCase {
    const char* name;
    reduction function;
    std::vector<float> values;
    float expected;
};

class Reduction : public ::testing::TestWithParam<ReductionCase> {};

TEST_P(Reduction, ReducesEveryElement)
{
    const ReductionCase& row = GetParam();
    // One element per column; the empty cases thus make a buffer of zero columns.
    auto in = make({row.values.size(), 1, 1, row.values});
    auto out = make({1, 1, 1, {-9}});
    row.function(*out, *in);
    expect_values(values(*out), {row.expected});
}

// Unlike the per-pixel `sum`, `accumulate_sum` overflows to infinity instead of stopping at the
// largest float. An even count takes the mean of the middle two, (2+3)/2 = 2.5; {5, 1, 4, 2, 3}
// shows that the input need not be sorted. An empty buffer sums to 0, while its average and median
// are NaN.
INSTANTIATE_TEST_SUITE_P(
    Reductions, Reduction,
    ::testing::Values(ReductionCase{"sum", &math::accumulate_sum<float>, {1, 2, 3, 4}, 10},
                      ReductionCase{"average", &math::accumulate_avg<float>, {1, 2, 3, 4}, 2.5F},
                      ReductionCase{"median_even", &math::accumulate_median<float>, {1, 2, 3, 4}, 2.5F},
                      ReductionCase{"median_odd", &math::accumulate_median<float>, {5, 1, 4, 2, 3}, 3},
                      ReductionCase{"median_single", &math::accumulate_median<float>, {7}, 7},
                      ReductionCase{"sum_overflows", &math::accumulate_sum<float>, {3e38F, 3e38F}, inf},
                      ReductionCase{"sum_of_nothing", &math::accumulate_sum<float>, {}, 0},
                      ReductionCase{"average_of_nothing", &math::accumulate_avg<float>, {}, nan},
                      ReductionCase{"median_of_nothing", &math::accumulate_median<float>, {}, nan}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
