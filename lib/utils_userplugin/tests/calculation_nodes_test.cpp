// The calculation nodes on every route: worked values on a tiny cube, the same bytes on the GPU and the host,
// the GPU fallback lines, shapes, wavelengths and buffer reuse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/userplugin/computation_target.hpp>

#include "evaluation_support.hpp"

namespace {
using halvex::test::cube_of;
using halvex::test::data_document;
using halvex::test::input;
using halvex::userplugin::Userplugin;
// NaN is unequal to itself, so expected lists that hold this marker must go through expect_near;
// EXPECT_EQ on whole vectors would fail even where the result is right.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// The min and max of an empty band window are expected to be this value and its negative, the
// extremes a running minimum and maximum start from.
constexpr float float_max = std::numeric_limits<float>::max();

// Goes element by element because NaN and infinity defeat a plain tolerance check. An expected NaN
// demands a NaN; equal values pass at once, which also covers equal infinities, whose difference
// would be NaN; the rest must lie within the tolerance. A NaN where a number is expected fails,
// since it compares unequal and its distance is within no tolerance. A tolerance of 0 therefore
// asks for exact values while still allowing NaN in the expected list.
void expect_near(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    // On a size mismatch ASSERT_EQ returns from this helper only, which keeps the loop from
    // indexing past the shorter vector; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << i << ": " << actual[i];
        } else if (actual[i] != expected[i]) {
            EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
        }
    }
}

// The fallback lines the engine logged, at info and warning level.
std::vector<std::string> fallback_lines(const halvex::test::scoped_recording_sink& sink)
{
    std::vector<std::string> lines;
    for (const auto& entry : sink.records()) {
        // rfind with position 0 can match only at the very start, so this is a prefix test: the
        // same words further into a line do not count, nor do other records of this logger.
        if (entry.logger_name == "vurex_libs" && entry.text.rfind("Userplugin Operator '", 0) == 0) {
            // The level is put into the text so that one string comparison checks both; a level
            // other than info gets the warning label.
            lines.push_back((entry.level == halvex::common::level::info ? "info: " : "warning: ") + entry.text);
        }
    }
    return lines;
}

// A wavelength picks the nearest band, so on the tiny cube (450, 550, 650, 750 and 850 nm) 660
// reads the 650 nm band, and 300 and 10000 reach the first and last bands. 800 lies as near 750 as
// 850 and takes 750, the first of the two. A change to any of these numbers can move the expected
// values of the tests that share the string.
const std::string wavelength_inputs = input("nir", "wavelength", "850") + input("red", "wavelength", "660") +
                                      input("from", "wavelength", "450") + input("to", "wavelength", "650") +
                                      input("all_from", "wavelength", "300") + input("all_to", "wavelength", "10000") +
                                      input("w800", "wavelength", "800");

// The expected numbers follow from four pixel spectra, in band order: 1000, 1000, 1000, 3000,
// 3000; then 2000 five times; then 500, 500, 4000, 500, 500; then 1000 four times and 3000. The
// third pixel's ndvi, for example, is (500 - 4000) / (500 + 4000) = -0.7777778. Records come back
// in the order of the output_data elements, which is why the checks go by index.
TEST(TinyCube, GivesTheWorkedValuesOfTheSamples)
{
    const Userplugin<unsigned char> plugin(halvex::test::plugin_document(wavelength_inputs + R"(
        <evaluate id="ndvi"><operator type="divide">
            <operator type="subtract"><variable ref="nir"/><variable ref="red"/></operator>
            <operator type="add"><variable ref="nir"/><variable ref="red"/></operator>
        </operator></evaluate>
        <output_data id="ndvi_values"><variable ref="ndvi"/></output_data>
        <output_data id="ndvi_mean"><accumulate method="average"><variable ref="ndvi"/></accumulate></output_data>
        <output_data id="integral"><range ref_min="from" ref_max="to" method="integral"/></output_data>
        <output_data id="sum_all"><accumulate method="sum"><cube/></accumulate></output_data>
        <output_data id="log_e_squared"><operator type="logarithm">
            <operator type="power"><Eu/><value>2</value></operator><Eu/></operator></output_data>
        <output_data id="band_800"><variable ref="w800"/></output_data>)"));
    const auto cube = halvex::test::tiny_cube();
    // The second pass runs on the same cube and plug-in, so values kept from the first pass must
    // give the same results as freshly computed ones.
    for (int pass = 0; pass < 2; ++pass) {
        const auto records = plugin.evaluate(cube.get());
        ASSERT_EQ(records.size(), 6U);
        expect_near(halvex::test::values_of(*records[0].data), {0.5F, 0.0F, -0.7777778F, 0.5F}, 1e-6F);
        // The mean of the four ndvi values: (0.5 + 0 - 0.7777778 + 0.5) / 4 = 0.0555556. It reads
        // the same evaluate block as the record before it.
        expect_near(halvex::test::values_of(*records[1].data), {0.0555556F}, 1e-6F);
        // Trapezoids over 450, 550 and 650 nm: the third pixel gives 100 * (500 + 500) / 2 + 100 *
        // (500 + 4000) / 2 = 50000 + 225000 = 275000. These are exact in float, hence the zero
        // tolerance.
        expect_near(halvex::test::values_of(*records[2].data), {200000, 400000, 275000, 200000}, 0.0F);
        EXPECT_EQ(halvex::test::values_of(*records[3].data), std::vector<float>({32000}));
        expect_near(halvex::test::values_of(*records[4].data), {2.0F}, 1e-5F);
        // The 750 nm band. The last pixel tells it from the 850 nm one: 1000 here, 3000 there.
        EXPECT_EQ(halvex::test::values_of(*records[5].data), std::vector<float>({3000, 2000, 500, 1000}));
    }
}

// One calculation, run with wavelength_inputs as its inputs. `expected` has one entry per pixel
// for an image result and a single entry for an accumulation or a count.
struct ExactCase {
    const char* name;
    std::string calculation;
    std::vector<float> expected;
};

class SameOnEveryRoute : public ::testing::TestWithParam<ExactCase> {};

// Every route compares with the same exact values, so the routes agree to the bit; none of these logs a fallback.
TEST_P(SameOnEveryRoute, GivesExactValuesWithoutFallback)
{
    const Userplugin<unsigned char> plugin(data_document(wavelength_inputs, GetParam().calculation));
    // Created before the first evaluation, so that a fallback line from either pass is on record
    // when the lines are compared at the end.
    const halvex::test::scoped_recording_sink sink;
    const auto cube = halvex::test::tiny_cube();
    EXPECT_EQ(halvex::test::only_record(plugin.evaluate(cube.get())), GetParam().expected);
    // Repeats the call on the same cube so that the path through kept buffers is held to the same
    // exact values.
    EXPECT_EQ(halvex::test::only_record(plugin.evaluate(cube.get())), GetParam().expected);
    EXPECT_EQ(fallback_lines(sink), std::vector<std::string>{});
}

// The rows rest on the tiny cube's spectra. The sum of red times cube weights each pixel's band
// total (9000, 10000, 6000, 7000) with its red value. Sorted, the cube's 20 values start with four
// 500s and seven 1000s, so the two middle ones, and the median, are 1000, and the count of 1000 is
// 7. A range without a method averages: (500 + 500 + 4000) / 3 for the third pixel. Over one band
// the integral, envelope, std and var are 0, while the sum is the band itself. The row names
// become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Nodes, SameOnEveryRoute,
    ::testing::Values(
        ExactCase{"one_minus_band",
                  R"(<operator type="subtract"><value>1</value><variable ref="nir"/></operator>)",
                  {-2999, -1999, -499, -2999}},
        ExactCase{"band_minus_one",
                  R"(<operator type="subtract"><variable ref="nir"/><value>1</value></operator>)",
                  {2999, 1999, 499, 2999}},
        ExactCase{"band_over_band",
                  R"(<operator type="divide"><variable ref="red"/><variable ref="nir"/></operator>)",
                  {1000.0F / 3000.0F, 1, 8, 1000.0F / 3000.0F}},
        ExactCase{"image_times_cube_summed",
                  R"(<accumulate method="sum"><operator type="multiply"><variable ref="red"/><cube/></operator>
                     </accumulate>)",
                  {1000.0F * 9000 + 2000.0F * 10000 + 4000.0F * 6000 + 1000.0F * 7000}},
        ExactCase{"sum_of_cube", R"(<accumulate method="sum"><cube/></accumulate>)", {32000}},
        ExactCase{"average_of_band", R"(<accumulate method="average"><variable ref="nir"/></accumulate>)", {2125}},
        ExactCase{"median_of_cube", R"(<accumulate method="median"><cube/></accumulate>)", {1000}},
        ExactCase{"count_of_1000", R"(<count target="1000"><cube/></count>)", {7}},
        ExactCase{"range_average", R"(<range ref_min="from" ref_max="to"/>)", {1000, 2000, 5000.0F / 3.0F, 1000}},
        ExactCase{
            "range_max", R"(<range ref_min="all_from" ref_max="all_to" method="max"/>)", {3000, 2000, 4000, 3000}},
        ExactCase{
            "range_integral_of_one_band", R"(<range ref_min="w800" ref_max="w800" method="integral"/>)", {0, 0, 0, 0}},
        ExactCase{
            "range_envelope_of_one_band", R"(<range ref_min="w800" ref_max="w800" method="envelope"/>)", {0, 0, 0, 0}},
        ExactCase{"range_std_of_one_band", R"(<range ref_min="w800" ref_max="w800" method="std"/>)", {0, 0, 0, 0}},
        ExactCase{"range_var_of_one_band", R"(<range ref_min="w800" ref_max="w800" method="var"/>)", {0, 0, 0, 0}},
        ExactCase{
            "range_sum_of_one_band", R"(<range ref_min="w800" ref_max="w800" method="sum"/>)", {3000, 2000, 500, 1000}},
        ExactCase{"threshold_lowpass",
                  R"(<threshold threshold="2500" lowpass="true" defaultto="7"><variable ref="nir"/></threshold>)",
                  {7, 2000, 500, 7}}),
    [](const auto& row) { return std::string(row.param.name); });

// A range method that leaves the GPU. `formula` must match the node's text inside the log line
// exactly, including the six decimals of the wavelengths, and `expected` is the single value of
// the one-pixel cube.
struct FallbackCase {
    const char* name;
    std::string inputs;
    std::string calculation;
    bool info;  // the not-implemented line; else the failed-to-run line
    const char* formula;
    float expected;
};

class GpuFallback : public ::testing::TestWithParam<FallbackCase> {};

// 257 bands (a median the GPU refuses) and the fwhm (not on the GPU) log their line on every pass when the GPU is
// used, and give the CPU's values: the median of 0..6 repeated with one 10 is 3; the peak 10 at 528 nm is crossed
// at 527.44 and 528.71 nm.
TEST_P(GpuFallback, LogsEveryPassAndComputesOnTheCpu)
{
    const FallbackCase& row = GetParam();
    const Userplugin<unsigned char> plugin(data_document(row.inputs, row.calculation));
    std::vector<float> values;
    std::vector<std::uint32_t> wavelengths;
    for (std::uint32_t b = 0; b < 257; ++b) {
        // Bands 0 to 256 carry 0 to 6 in turn, with the peak replacing the 2 at band 128. That
        // leaves 37 zeros, 37 ones and 36 twos, 110 values in all, so the middle one, the 129th in
        // order, falls among the threes.
        values.push_back(b == 128 ? 10.0F : static_cast<float>(b % 7));
        wavelengths.push_back(400 + b);
    }
    const auto cube = cube_of<float>(1, 1, 257, values, wavelengths);
    const halvex::test::scoped_recording_sink sink;
    const auto first = halvex::test::only_record(plugin.evaluate(cube.get()));
    const auto second = halvex::test::only_record(plugin.evaluate(cube.get()));
    // Vector equality is enough here because no row expects NaN.
    EXPECT_EQ(first, second);
    const std::string line = std::string(row.info ? "info: " : "warning: ") + "Userplugin Operator '" + row.formula +
                             (row.info ? "' not implemented on GPU, using CPU fallback!"
                                       : "' failed to run on GPU, using CPU fallback!");
    // The count constructor gives two copies of the line, one per evaluation, or an empty list
    // when the GPU is not in use. A line logged only once for two passes would therefore fail.
    const std::vector<std::string> expected(halvex::userplugin::userpluginsUseCUDA() ? 2 : 0, line);
    EXPECT_EQ(fallback_lines(sink), expected);
    expect_near(first, {row.expected}, 1e-4F);
}

// The fwhm row works at half the peak, 5. Going up from 1 at 527 nm to 10 at 528 nm the crossing
// is at 527 + 4/9 = 4747/9; going down to 3 at 529 nm it is at 528 + 5/7 = 3701/7. The width is
// their difference, about 1.2698 nm. With both ends at 528 nm only the peak band is left and the
// width is 0.
INSTANTIATE_TEST_SUITE_P(
    Methods, GpuFallback,
    ::testing::Values(FallbackCase{"median_of_257_bands",
                                   input("a", "wavelength", "300") + input("b", "wavelength", "10000"),
                                   R"(<range ref_min="a" ref_max="b" method="median"/>)", false,
                                   "median(CUBE(300.000000 : 10000.000000 nm))", 3.0F},
                      FallbackCase{"fwhm", input("a", "wavelength", "300") + input("b", "wavelength", "10000"),
                                   R"(<range ref_min="a" ref_max="b" method="fwhm"/>)", true,
                                   "fwhm(CUBE(300.000000 : 10000.000000 nm))", 4747.0F / -9.0F + 3701.0F / 7.0F},
                      FallbackCase{"fwhm_of_one_band",
                                   input("a", "wavelength", "528") + input("b", "wavelength", "528"),
                                   R"(<range ref_min="a" ref_max="b" method="fwhm"/>)", true,
                                   "fwhm(CUBE(528.000000 : 528.000000 nm))", 0.0F}),
    [](const auto& row) { return std::string(row.param.name); });

// Operands combine when one side has a single value along a dimension or both agree. The test
// covers a cube with a scalar, two images, two spectra of unlike length, and an image with a
// spectrum.
TEST(Operator, CombinesShapesAndCarriesTheLongerWavelengthList)
{
    const auto cube = halvex::test::tiny_cube();
    // Wavelengths are not part of the output records, so this goes through the trees and reads
    // them from the value held by the output's data node. The evaluation must come first, as it is
    // what computes that value.
    const auto wavelengths_of = [&](const std::string& calculation) {
        const auto trees = halvex::test::trees_of(data_document(wavelength_inputs, calculation));
        (void)trees->evaluate(cube.get());
        return halvex::test::value_of(halvex::test::data_node(trees->tree_ushort()))->get_wavelengths();
    };
    EXPECT_EQ(wavelengths_of(R"(<operator type="multiply"><cube/><value>2</value></operator>)"),
              std::vector<unsigned int>({450, 550, 650, 750, 850}));
    // Both slices carry one wavelength, 650 and 850 nm. Neither list is longer, and the expected
    // one is that of the second operand.
    EXPECT_EQ(wavelengths_of(R"(<operator type="add"><variable ref="red"/><variable ref="nir"/></operator>)"),
              std::vector<unsigned int>({850}));
    // Five channels against three, with neither equal to 1, cannot be paired. The tiny cube has
    // five bands, so the longer spectrum keeps all its values; a cube with three bands or fewer
    // would cut both to the same length and nothing would be refused.
    const Userplugin<unsigned char> plugin(
        data_document(input("five", "spectrum", "1;2;3;4;5") + input("three", "spectrum", "1;2;3"),
                      R"(<operator type="add"><variable ref="five"/><variable ref="three"/></operator>)"));
    halvex::test::expect_refusal<halvex::common::exception_invalid_value>(
        [&] { (void)plugin.evaluate(cube.get()); }, "Userplugin operand has invalid dimension size.");
    // An image with a spectrum: every pixel with every channel (the GPU refuses the pair).
    const Userplugin<unsigned char> mixed(
        data_document(wavelength_inputs + input("s", "spectrum", "1;2"),
                      R"(<operator type="subtract"><variable ref="nir"/><variable ref="s"/></operator>)"));
    // The four nir values become four pixels of two channels, with the channels of a pixel side by
    // side: 3000 - 1, 3000 - 2, then 2000 - 1, 2000 - 2, and so on.
    EXPECT_EQ(halvex::test::only_record(mixed.evaluate(cube.get())),
              std::vector<float>({2999, 2998, 1999, 1998, 499, 498, 2999, 2998}));
}

// `attributes` is pasted as it stands into the threshold element. `values` become the pixels of a
// one-band cube, so both lists need the same length.
struct ThresholdCase {
    const char* name;
    const char* attributes;
    std::vector<float> values;
    std::vector<float> expected;
};

class ThresholdValues : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdValues, KeepsOneSideAndReplacesTheRest)
{
    const ThresholdCase& row = GetParam();
    const Userplugin<unsigned char> plugin(
        data_document("", std::string("<threshold ") + row.attributes + "><cube/></threshold>"));
    // One column per value, one row and one band, so the operand has exactly as many values as the
    // cube has pixels.
    const auto cube = cube_of<float>(row.values.size(), 1, 1, row.values, {500});
    expect_near(halvex::test::only_record(plugin.evaluate(cube.get())), row.expected, 0.0F);
}

// In the highpass row 0.5 meets a threshold of 0.5 and becomes 0, so only values strictly above
// the threshold are kept. NaN lies on neither side and takes the replacement in both directions:
// `defaultto` where given, else 0.
INSTANTIATE_TEST_SUITE_P(Thresholds, ThresholdValues,
                         ::testing::Values(ThresholdCase{"lowpass_of_the_fallback",
                                                         R"(threshold="0.8" lowpass="true" defaultto="0.8")",
                                                         {0.5F, 0.8F, 0.9F, nan},
                                                         {0.5F, 0.8F, 0.8F, 0.8F}},
                                           ThresholdCase{"highpass_default_0",
                                                         R"(threshold="0.5")",
                                                         {0.7F, 0.5F, 0.2F, nan},
                                                         {0.7F, 0.0F, 0.0F, 0.0F}}),
                         [](const auto& row) { return std::string(row.param.name); });

// The cube has two pixels of three bands, and the node's result has one value per pixel. An
// operand of six values is cut to that size, while one of a single value cannot fill it.
TEST(Threshold, TakesTheFirstValuesOfAWiderOperandAndRefusesAShorterOne)
{
    const auto cube = cube_of<float>(2, 1, 3, {1, 2, 3, 4, 5, 6}, {500, 600, 700});
    const halvex::test::scoped_recording_sink sink;
    const Userplugin<unsigned char> wide(data_document("", R"(<threshold threshold="0"><cube/></threshold>)"));
    // Values are stored pixel by pixel, so the first two are bands 0 and 1 of the first pixel. The
    // 500 nm band of both pixels would be 1 and 4.
    EXPECT_EQ(halvex::test::only_record(wide.evaluate(cube.get())), std::vector<float>({1, 2}));
    // One evaluation has run so far, hence one line at most. The check stands before the refused
    // evaluation so that nothing it logs can enter the count.
    EXPECT_EQ(fallback_lines(sink).size(), halvex::userplugin::userpluginsUseCUDA() ? 1U : 0U);
    const Userplugin<unsigned char> short_operand(
        data_document("", R"(<threshold threshold="0"><value>1</value></threshold>)"));
    // The constant gives one value for two pixels and must be refused with this text, not repeated
    // or read past its end.
    halvex::test::expect_refusal<halvex::common::exception_invalid_argument>(
        [&] { (void)short_operand.evaluate(cube.get()); },
        "Threshold operand has fewer values than the cube has pixels.");
}

// Five of the 24 values lie within 0.00001 of 1. They are spread from the first index to the last,
// so a count that misses either end of the buffer comes out short.
TEST(Count, CountsWithin1e5AndNeverNaN)
{
    std::vector<float> values(24, 0.0F);
    values[0] = 1.0F;
    // About 0.000009 above the target, just inside the tolerance; the value at index 3 is about
    // 0.000011 above and just outside.
    values[5] = 1.000009F;
    values[11] = 1.0F;
    // Comes to about 0.999995, so the tolerance is tested below the target as well as above it.
    values[17] = 0.99999F + 0.000005F;
    values[23] = 1.0F;
    values[3] = 1.000011F;
    // The distance from NaN to the target is NaN, which is not within the tolerance, so this adds
    // nothing to the count.
    values[4] = nan;
    const Userplugin<unsigned char> plugin(data_document("", R"(<count target="1"><cube/></count>)"));
    const auto cube = cube_of<float>(2, 3, 4, values, {500, 600, 700, 800});
    EXPECT_EQ(halvex::test::only_record(plugin.evaluate(cube.get())), std::vector<float>({5}));
    const Userplugin<unsigned char> nothing(
        data_document(input("s", "spectrum", ""), R"(<count target="0"><variable ref="s"/></count>)"));
    EXPECT_EQ(halvex::test::only_record(nothing.evaluate(cube.get())), std::vector<float>({0}));
}

// `expected` is what the method yields when it has no band to read, and may be NaN. `method` goes
// into the XML and also names the test.
struct EmptyWindowCase {
    const char* method;
    float expected;
};

class EmptyBandWindow : public ::testing::TestWithParam<EmptyWindowCase> {};

// Wavelengths in falling order leave the window empty: no GPU call, the CPU's values for no bands.
TEST_P(EmptyBandWindow, GivesTheValueOfNoBands)
{
    // On bands of 600 and 500 nm, `a` resolves to index 1 and `b` to index 0, so the window starts
    // after it ends although 500 is less than 600.
    const Userplugin<unsigned char> plugin(
        data_document(input("a", "wavelength", "500") + input("b", "wavelength", "600"),
                      std::string(R"(<range ref_min="a" ref_max="b" method=")") + GetParam().method + "\"/>"));
    const halvex::test::scoped_recording_sink sink;
    const auto cube = cube_of<float>(1, 1, 2, {3, 4}, {600, 500});
    // expect_near with zero tolerance, because three of the rows expect NaN and the others an
    // exact value.
    expect_near(halvex::test::only_record(plugin.evaluate(cube.get())), {GetParam().expected}, 0.0F);
    EXPECT_EQ(fallback_lines(sink), std::vector<std::string>{});
}

// Methods that add up from zero give 0 and min and max keep their starting extremes, whereas
// average, median and envelope have no value without a band and give NaN.
INSTANTIATE_TEST_SUITE_P(Methods, EmptyBandWindow,
                         ::testing::Values(EmptyWindowCase{"average", nan}, EmptyWindowCase{"median", nan},
                                           EmptyWindowCase{"sum", 0}, EmptyWindowCase{"envelope", nan},
                                           EmptyWindowCase{"integral", 0}, EmptyWindowCase{"min", float_max},
                                           EmptyWindowCase{"max", -float_max}, EmptyWindowCase{"std", 0},
                                           EmptyWindowCase{"var", 0}, EmptyWindowCase{"fwhm", 0}),
                         [](const auto& row) { return std::string(row.param.method); });

// Each band's value is its own wavelength, so a result shows directly which bands were read. In
// the nested case the inner range leaves one channel, 1000, without wavelengths; both outer ends
// then resolve to channel 0 and the sum is that single value.
TEST(Range, ResolvesItsWindowFromTheOperandsWavelengths)
{
    std::vector<std::uint32_t> wavelengths;
    std::vector<float> values;
    for (std::uint32_t nm = 400; nm <= 1000; nm += 10) {
        wavelengths.push_back(nm);
        values.push_back(static_cast<float>(nm));
    }
    const auto cube = cube_of<float>(1, 1, wavelengths.size(), values, wavelengths);
    const std::string inputs = input("a", "wavelength", "405") + input("b", "wavelength", "405") +
                               input("lo", "wavelength", "300") + input("hi", "wavelength", "10000");
    // Each call builds its own plug-in, so nothing kept from one calculation reaches the next. The
    // temporary lives until the full return expression ends, so the records are read while it
    // still exists.
    const auto evaluate = [&](const std::string& calculation) {
        return halvex::test::only_record(
            Userplugin<unsigned char>(data_document(inputs, calculation)).evaluate(cube.get()));
    };
    // 405 nm is as near 400 as 410: the lower band wins, for both ends.
    EXPECT_EQ(evaluate(R"(<range ref_min="a" ref_max="b" method="max"/>)"), std::vector<float>({400}));
    // With both ends on the 400 nm band there is no width to integrate and no spread to measure,
    // so each of these methods gives 0.
    for (const char* method : {"integral", "envelope", "std", "var"}) {
        EXPECT_EQ(evaluate(std::string(R"(<range ref_min="a" ref_max="b" method=")") + method + "\"/>"),
                  std::vector<float>({0}))
            << method;
    }
    EXPECT_EQ(evaluate(R"(<range ref_min="lo" ref_max="hi" method="min"/>)"), std::vector<float>({400}));
    // 300 and 10000 nm resolve to the outermost bands, 400 and 1000 nm, so all 61 bands count: 61
    // times their mean of 700 is 42700.
    EXPECT_EQ(evaluate(R"(<range ref_min="lo" ref_max="hi" method="sum"/>)"), std::vector<float>({42700}));
    // Over another range's result, which has no wavelengths: channel 0.
    EXPECT_EQ(evaluate(R"(<range ref_min="lo" ref_max="hi" method="sum"><range ref_min="lo" ref_max="hi"
                         method="max"/></range>)"),
              std::vector<float>({1000}));
}

// A cube large enough that the host route converts it, reads a band and takes the statistics in blocks of the
// plug-in pool: every pixel still gets its own values, on every route, in both passes.
TEST(LargeCube, GivesEveryPixelItsOwnValues)
{
    constexpr std::uint64_t columns = 128;
    constexpr std::uint64_t rows = 64;
    constexpr std::uint64_t bands = 16;
    std::vector<float> values(columns * rows * bands);
    std::vector<std::uint32_t> wavelengths;
    for (std::uint64_t b = 0; b < bands; ++b) {
        wavelengths.push_back(static_cast<std::uint32_t>(400 + 10 * b));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The remainder is below 60000, so it fits unsigned short and is exact in float. The sum
        // of 11 such numbers stays under 660000, far below 2^24, so it too is exact whatever the
        // order of addition; that is what permits the exact comparisons below.
        values[i] = static_cast<float>((i * 2654435761U) % 60000);
    }
    const std::vector<unsigned short> cube_values(values.begin(), values.end());
    const auto cube = cube_of<unsigned short>(columns, rows, bands, cube_values, wavelengths);
    const Userplugin<unsigned char> plugin(halvex::test::plugin_document(
        input("lo", "wavelength", "300") + input("hi", "wavelength", "10000") + input("a", "wavelength", "450") +
        input("b", "wavelength", "550") + input("c", "wavelength", "530") + R"(
        <output_data id="median"><range ref_min="lo" ref_max="hi" method="median"/></output_data>
        <output_data id="sum"><range ref_min="a" ref_max="b" method="sum"/></output_data>
        <output_data id="band"><variable ref="c"/></output_data>)"));
    std::vector<float> median;
    std::vector<float> sum;
    std::vector<float> band;
    for (std::uint64_t p = 0; p < columns * rows; ++p) {
        // A copy of this pixel's 16 values, taken from the layout that keeps a pixel's bands
        // together. The sort below works on the copy and leaves the cube's values alone.
        std::vector<float> spectrum(values.begin() + static_cast<std::ptrdiff_t>(p * bands),
                                    values.begin() + static_cast<std::ptrdiff_t>((p + 1) * bands));
        band.push_back(spectrum[13]);
        float total = 0;
        // 450 nm is band 5 and 550 nm is band 15, (550 - 400) / 10, with both ends included, which
        // makes 11 bands.
        for (std::size_t b = 5; b <= 15; ++b) {
            total += spectrum[b];
        }
        sum.push_back(total);
        // Sorting destroys the band order, so the 530 nm value (band 13) and the sum have to be
        // taken before it. With 16 bands the median is the mean of the 8th and 9th sorted values.
        std::sort(spectrum.begin(), spectrum.end());
        median.push_back((spectrum[bands / 2 - 1] + spectrum[bands / 2]) / 2);
    }
    for (int pass = 0; pass < 2; ++pass) {
        const auto records = plugin.evaluate(cube.get());
        ASSERT_EQ(records.size(), 3U);
        EXPECT_EQ(halvex::test::values_of(*records[0].data), median);
        EXPECT_EQ(halvex::test::values_of(*records[1].data), sum);
        EXPECT_EQ(halvex::test::values_of(*records[2].data), band);
    }
}

// Compares the addresses of the result buffers across evaluations. Equal addresses show that a
// node wrote into the buffer it already had.
TEST(SteadyState, ReusesEveryBufferWhileTheFormatStays)
{
    const auto trees = halvex::test::trees_of(halvex::test::plugin_document(wavelength_inputs + R"(
        <output_data><operator type="add"><variable ref="nir"/><cube/></operator></output_data>
        <output_data><accumulate method="median"><cube/></accumulate></output_data>
        <output_data><range ref_min="from" ref_max="to" method="median"/></output_data>
        <output_data><threshold threshold="1"><variable ref="red"/></threshold></output_data>
        <output_data><count target="1000"><cube/></count></output_data>)"));
    const auto& tree = trees->tree_ushort();
    // Collects one address per output, in document order, so an index in the checks below is the
    // position of an output_data element. The addresses are only compared, never read through, and
    // keep no buffer alive.
    const auto buffers = [&] {
        std::vector<const void*> held;
        for (std::size_t i = 0; i < tree.outputs().size(); ++i) {
            held.push_back(halvex::test::value_of(halvex::test::data_node(tree, i))->get_gendata().get());
        }
        return held;
    };
    (void)trees->evaluate(halvex::test::tiny_cube().get());
    const auto first = buffers();
    (void)trees->evaluate(halvex::test::tiny_cube().get());
    // The second evaluation was given a new cube object of the same shape and type, so reuse
    // depends on the format and not on the cube being the same object.
    EXPECT_EQ(buffers(), first);
    // Another format: the buffers that follow the cube's shape are made anew; the one-number results stay.
    (void)trees->evaluate(cube_of<unsigned short>(1, 1, 5, {1, 2, 3, 4, 5}, {450, 550, 650, 750, 850}).get());
    // The cube now has one pixel instead of four but the same value type, so the same tree runs
    // again and its outputs can be compared with the earlier ones.
    const auto third = buffers();
    EXPECT_NE(third[0], first[0]);
    EXPECT_EQ(third[1], first[1]);
    EXPECT_NE(third[2], first[2]);
    EXPECT_NE(third[3], first[3]);
    EXPECT_EQ(third[4], first[4]);
}
}  // namespace
