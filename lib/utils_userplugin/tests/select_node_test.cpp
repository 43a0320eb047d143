// The select node on every route: NaN conditions, single-value operands and the refusal of other sizes.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "view_support.hpp"

namespace select_node_test {
namespace {
using halvex::test::cube_of;
using halvex::test::data_document;
using halvex::test::input;

// Evaluates select nodes built from a small document and compares the resulting pixels with values
// worked out by hand. The inputs in bands name the cube's three channels and two constants, so a
// case picks condition, lower and upper operand by id. NaN fails the "at or below" comparison and
// so has to yield the upper operand. Further tests cover an operand of the wrong size and a second
// evaluation of the same trees.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

const std::string bands = input("w0", "wavelength", "500") + input("w1", "wavelength", "600") +
                          input("w2", "wavelength", "700") + input("s", "scalar", "7") +
                          input("sp", "spectrum", "8;9;9") + input("thr", "scalar", "2");

// The threshold is either a number or the id of an input: "2" and "thr", whose input holds 2, must
// give the same pixels.
std::string select(const std::string& threshold, const std::string& a, const std::string& b, const std::string& c)
{
    return "<select threshold=\"" + threshold + "\"><variable ref=\"" + a + "\"/><variable ref=\"" + b +
           "\"/><variable ref=\"" + c + "\"/></select>";
}

// Channel 0 decides; channels 1 and 2 are the lower and upper operands.
std::shared_ptr<halvex::data::Cube> cube()
{
    // Values run pixel by pixel, three channels each, so channel 0 is NaN, 1, 2, 3. With threshold
    // 2 the result is 20, 11, 12, 23.
    return cube_of<float>(2, 2, 3, {nan, 10, 20, 1, 11, 21, 2, 12, 22, 3, 13, 23}, {500, 600, 700});
}

struct SelectCase {
    const char* name;
    std::string calculation;
    std::vector<float> expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const SelectCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectNode : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectNode, TakesLowerAtOrBelowTheThresholdElseUpper)
{
    EXPECT_EQ(halvex::test::data_of(data_document(bands, GetParam().calculation), *cube()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectNode,
    ::testing::Values(SelectCase{"nan_takes_upper_equal_takes_lower", select("2", "w0", "w1", "w2"), {20, 11, 12, 23}},
                      SelectCase{"threshold_from_an_input", select("thr", "w0", "w1", "w2"), {20, 11, 12, 23}},
                      SelectCase{"single_values_serve_every_pixel", select("1.5", "w0", "s", "sp"), {8, 7, 8, 8}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SelectNodeShapes, OperandOfNeitherTheConditionsSizeNorOneValueIsRefused)
{
    // A single-value condition over a 3 x 1 image: the image operand would be read past.
    const auto wide = cube_of<float>(3, 1, 1, {1, 2, 3}, {500});
    const std::string document = data_document(bands, select("2", "s", "w0", "s"));
    EXPECT_THROW((void)halvex::test::data_of(document, *wide), halvex::common::exception_invalid_argument);
}

// The second cube's conditions 5, 1, 5, 0 give 20, 11, 22, 13. The last two pixels differ from the
// first run's 12 and 23, so a result left over from it would show.
TEST(SelectNodeShapes, SecondEvaluationRecomputesIntoTheSameFormat)
{
    const auto trees = halvex::test::trees_of(data_document(bands, select("2", "w0", "w1", "w2")));
    (void)trees->evaluate(cube().get());
    const auto second = trees->evaluate(
        cube_of<float>(2, 2, 3, {5, 10, 20, 1, 11, 21, 5, 12, 22, 0, 13, 23}, {500, 600, 700}).get());
    EXPECT_EQ(halvex::test::only_record(second), (std::vector<float>{20, 11, 22, 13}));
}
}  // namespace
}  // namespace select_node_test
