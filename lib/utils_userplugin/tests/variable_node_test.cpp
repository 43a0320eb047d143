// The variable node: band slices, scalars, spectra and shared evaluate blocks, on every route.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "evaluation_support.hpp"
#include "operator_node.hpp"

namespace {
using halvex::test::cube_of;
using halvex::test::data_document;
using halvex::test::input;

// Builds trees from one-variable documents, evaluates them on tiny cubes and checks both the
// output values and the wavelengths kept on the node's value. Band cases use cubes whose numbers
// encode pixel and channel, so a result tells which band was sliced. Constant cases show how a
// scalar or spectrum is shaped by the cube's channel count. The last tests look at the nodes
// directly: two variables sharing one block's value, and the flag that decides between computing
// and returning the stored value.
struct BandCase {
    const char* name;
    std::vector<std::uint32_t> wavelengths;  // of a 2 x 1 cube; channel c of pixel p holds 10 p + c
    // Text of the wavelength input, the wanted wavelength in nanometres.
    const char* value;
    // Index of the expected band, kept as a float because it equals that band's value in pixel 0.
    float band;
    // Wavelengths expected on the slice; empty when the cube has none.
    std::vector<unsigned int> slice_nm;
};

class WavelengthVariable : public ::testing::TestWithParam<BandCase> {};

TEST_P(WavelengthVariable, SlicesTheNearestBand)
{
    const BandCase& row = GetParam();
    // A cube without wavelengths still needs channels to slice, so it gets three.
    const auto channels = static_cast<std::uint64_t>(row.wavelengths.empty() ? 3 : row.wavelengths.size());
    std::vector<float> values;
    // Filled pixel by pixel: with two channels the values are 0, 1, 10, 11, and band 1 yields 1
    // and 11.
    for (std::uint64_t p = 0; p < 2; ++p) {
        for (std::uint64_t c = 0; c < channels; ++c) {
            values.push_back(static_cast<float>(10 * p + c));
        }
    }
    // Held for the whole test, because tree is a reference into it.
    const auto trees = halvex::test::trees_of(
        data_document(input("w", "wavelength", row.value), "<variable ref=\"w\"/>"));
    const auto& tree = trees->tree_float();
    const auto records = tree.evaluate(cube_of<float>(2, 1, channels, values, row.wavelengths).get());
    EXPECT_EQ(halvex::test::only_record(records), std::vector<float>({row.band, 10 + row.band}));
    EXPECT_EQ(halvex::test::value_of(halvex::test::data_node(tree))->get_wavelengths(), row.slice_nm);
}

// For 550, the bands 540 and 560 are both 10 away and the first wins; against 540 and 551 the
// distances are 10 and 1, so the later one wins. For 200000000 both bands lie more than 1e8 away
// and band 0 is expected. A cube without wavelengths also gives band 0.
INSTANTIATE_TEST_SUITE_P(Wavelengths, WavelengthVariable,
                         ::testing::Values(BandCase{"tie_goes_to_the_first", {500, 540, 560, 600}, "550", 1, {540}},
                                           BandCase{"nearer_later", {540, 551}, "550", 1, {551}},
                                           BandCase{"farther_than_1e8", {500, 600}, "200000000", 0, {500}},
                                           BandCase{"cube_without_wavelengths", {}, "550", 0, {}}),
                         [](const auto& row) { return std::string(row.param.name); });

struct ConstantCase {
    const char* name;
    // The whole input element; its id must be "v", the name the test's variable refers to.
    std::string input;
    std::uint64_t channels;  // of a 1 x 1 cube
    // Expected values of the single pixel; their number is also the expected channel count.
    std::vector<float> values;
    std::vector<unsigned int> wavelengths;
};

class ConstantVariable : public ::testing::TestWithParam<ConstantCase> {};

TEST_P(ConstantVariable, IsShapedByTheCube)
{
    const ConstantCase& row = GetParam();
    const auto trees = halvex::test::trees_of(data_document(row.input, "<variable ref=\"v\"/>"));
    const auto& tree = trees->tree_float();
    // Gives the cube wavelengths from 500 upwards, which differ from those expected of a spectrum,
    // so they cannot be mistaken for them.
    std::vector<std::uint32_t> nm(row.channels);
    for (std::uint64_t c = 0; c < row.channels; ++c) {
        nm[c] = static_cast<std::uint32_t>(500 + c);
    }
    // The cube holds zeros, so the non-zero values expected can come only from the input.
    const auto records = tree.evaluate(cube_of<float>(1, 1, row.channels, std::vector<float>(row.channels), nm).get());
    // Stops the test here on a wrong count, since front() needs a record.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records.front().data->getChannels(), row.values.size());
    EXPECT_EQ(halvex::test::values_of(*records.front().data), row.values);
    EXPECT_EQ(halvex::test::value_of(halvex::test::data_node(tree))->get_wavelengths(), row.wavelengths);
}

// A spectrum of five values is cut to 3 on a cube of 3 channels and stays at 5 on one of 8,
// without padding. A scalar keeps one channel whatever the cube has, and an empty spectrum gives
// no channels.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ConstantVariable,
    ::testing::Values(
        ConstantCase{"scalar", input("v", "scalar", "2.5"), 3, {2.5F}, {}},
        ConstantCase{"spectrum_cut_to_the_channels", input("v", "spectrum", "1;2;3;4;5"), 3, {1, 2, 3}, {1, 2, 3}},
        ConstantCase{
            "spectrum_shorter_than_the_cube", input("v", "spectrum", "1;2;3;4;5"), 8, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        ConstantCase{"empty_spectrum", input("v", "spectrum", ""), 3, {}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BlockVariable, EveryVariableNamingABlockSharesItsOneValue)
{
    const auto trees = halvex::test::trees_of(halvex::test::plugin_document(
        input("w", "wavelength", "600") + "<evaluate id=\"b\"><operator type=\"multiply\"><variable ref=\"w\"/>"
                                          "<value>2</value></operator></evaluate>"
                                          "<output_data><operator type=\"add\"><variable ref=\"b\"/>"
                                          "<variable ref=\"b\"/></operator></output_data>"));
    const auto& tree = trees->tree_float();
    // The 600 nm band holds 2 and 4; the block doubles them to 4 and 8, and adding the block to
    // itself gives 8 and 16.
    const auto cube = cube_of<float>(2, 1, 2, {1, 2, 3, 4}, {500, 600});
    // The second pass must repeat the result, so the addition may not alter the shared block
    // value.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(halvex::test::only_record(tree.evaluate(cube.get())), std::vector<float>({8, 16}));
        // The cast to a reference throws if the output's node is not this operator type, which
        // fails the test.
        const auto& sum = dynamic_cast<const halvex::userplugin::Operator<float, float>&>(
            halvex::test::data_node(tree));
        const auto first = halvex::test::value_of(sum.first_operand());
        // Compares pointers, not contents: both operands must hold the very same value object,
        // which is also the one stored under the block's id.
        EXPECT_EQ(first, halvex::test::value_of(sum.second_operand()));
        EXPECT_EQ(first, tree.storage().at("b")->cached);
    }
}

TEST(WavelengthVariable, NeedsACubeOnlyWhenItComputes)
{
    const auto trees = halvex::test::trees_of(data_document(input("w", "wavelength", "600"), "<variable ref=\"w\"/>"));
    const auto& node = halvex::test::data_node(trees->tree_float());
    // With true the node has to compute and so needs a cube; a null one is refused by an
    // exception.
    halvex::test::expect_refusal<halvex::common::exception_invalid_value>([&] { (void)node.evaluate(nullptr, true); },
                                                                          "Data has no cube.");
    const auto cube = cube_of<float>(1, 1, 2, {1, 2}, {500, 600});
    const auto value = node.evaluate(cube.get(), true);
    // With false the node hands back the value of the previous evaluation and the null cube does
    // no harm.
    EXPECT_EQ(node.evaluate(nullptr, false), value);
}
}  // namespace
