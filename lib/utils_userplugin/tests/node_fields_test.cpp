// The fields the constructors fill, as evaluation reads them, and the invalidation that reaches every node.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accumulate_node.hpp"
#include "constant_nodes.hpp"
#include "correlator_node.hpp"
#include "count_node.hpp"
#include "fast_mono_node.hpp"
#include "fast_rgb_display.hpp"
#include "gray_display.hpp"
#include "labeled_display.hpp"
#include "operator_node.hpp"
#include "outputs.hpp"
#include "plugin_documents.hpp"
#include "range_node.hpp"
#include "rgb_display.hpp"
#include "select_node.hpp"
#include "threshold_node.hpp"
#include "tree_documents.hpp"
#include "variable.hpp"

namespace node_fields_test {
namespace {
namespace up = halvex::userplugin;
using halvex::test::data_document;
using halvex::test::image_document;
using halvex::test::input;
using Node = up::expression_interface<float, float>;
using Tree = up::AlgorithmTree<unsigned char>;
using Operator = up::Operator<float, float>;
using Accumulate = up::Accumulate<float, float>;
using Count = up::Count<float, float>;
using Threshold = up::Threshold<float, float>;
using Select = up::Select<float, float>;
using Range = up::Range<float, float>;
using FastMono = up::FastMono<float, float>;
using Correlator = up::Correlator<float, float>;
using Variable = up::Variable<float, float>;
using AutoValue = up::AutoValue<float, float>;
using RGBDisplay = up::RGBDisplay<float, float, unsigned char>;
using FastRGBDisplay = up::FastRGBDisplay<float, float, unsigned char>;
using LabeledDisplay = up::LabeledDisplay<float, float, unsigned char>;

// Builds trees from small plug-in documents and reads back what the node constructors stored,
// without evaluating a cube. calculation() and display() fetch the root node of an output from the
// float tree, cast to the class a test expects, and the tests then compare its fields with the
// attributes and inputs in the text. The second half checks invalidation: collect() and
// nodes_below() walk the nodes under an output, its Eu leaves are evaluated to clear their flags,
// and a single call on the output has to set them again. The returned references point into the
// trees, so each test keeps its trees in a local variable.
template <typename N>
const N& calculation(const Tree& trees, std::size_t output = 0)
{
    // Casting to references makes a wrong output kind or node class throw std::bad_cast, so
    // callers need no null check.
    const auto& data = dynamic_cast<const up::Output_data<float, float>&>(*trees.tree_float().outputs().at(output));
    return dynamic_cast<const N&>(data.expression());
}

// The counterpart of calculation() for documents made with image_document(); it looks at the first
// output and returns its display rather than an expression.
template <typename N>
const N& display(const Tree& trees)
{
    const auto& image = dynamic_cast<const up::Output_image<unsigned char, float, float>&>(
        *trees.tree_float().outputs().at(0));
    return dynamic_cast<const N&>(image.display());
}

// The fraction in 450.7 is deliberate: the correlator stores its bounds as whole numbers, whereas
// a range node keeps the fraction, and the tests below tell the two apart by it.
const std::string correlation_inputs = input("sp", "spectrum", "0.1;0.2") + input("t", "scalar", "0.3") +
                                       input("lo", "wavelength", "450.7") + input("hi", "wavelength", "900") +
                                       input("n", "scalar", "7");

// Values are converted on the way in: 450.7 becomes 450, the label 2.7 becomes 2 and the label -1
// becomes 0, while the threshold keeps its fraction.
TEST(Correlator, TakesEverySettingFromItsInputsAndAttributes)
{
    const auto trees = halvex::test::trees_of(data_document(
        correlation_inputs,
        "<correlation method=\"PEARSON\" spectrum_ref=\"sp\" threshold_ref=\"t\" ref_min=\"lo\" ref_max=\"hi\" "
        "min_result_size=\"n\" match_label=\"2.7\" nomatch_label=\"-1\" normalize=\"true\"><Eu/></correlation>"));
    const auto& node = calculation<Correlator>(*trees);
    EXPECT_EQ(node.method(), Correlator::pearson);
    EXPECT_EQ(node.threshold(), 0.3F);
    EXPECT_EQ(node.ref_min(), 450);
    EXPECT_EQ(node.ref_max(), 900);
    EXPECT_EQ(node.min_result_size(), 7);
    EXPECT_EQ(node.match_label(), 2.0F);
    EXPECT_EQ(node.nomatch_label(), 0.0F);
    // A spectrum input fills spectrum() and leaves spectrum_expression() null. A reference to an
    // evaluate block does the reverse, as a later test shows.
    ASSERT_TRUE(node.spectrum());
    EXPECT_FALSE(node.spectrum_expression());
    EXPECT_TRUE(node.operand());
}

// The numbers are the stored method codes. Mixed and upper case spellings must give the same code
// as the lower case keyword.
TEST(Correlator, KnowsItsMethodsInAnyCase)
{
    for (const auto& [keyword, method] : std::vector<std::pair<std::string, std::int32_t>>{
             {"spectral_angle", 1}, {"pearson", 2}, {"euclidean", 3}, {"Spectral_Angle", 1}, {"EUCLIDEAN", 3}}) {
        const auto trees = halvex::test::trees_of(
            data_document(correlation_inputs,
                          "<correlation method=\"" + keyword +
                              "\" spectrum_ref=\"sp\" threshold_ref=\"t\" match_label=\"1\" nomatch_label=\"0\"/>"));
        // The keyword is streamed into the failure message because the loop runs through all
        // spellings within a single test.
        EXPECT_EQ(calculation<Correlator>(*trees).method(), method) << keyword;
    }
}

// The block is built anew for the correlator and never enters the storage map.
TEST(Correlator, BuildsAReferencedBlockForItself)
{
    // The reference names an evaluate block instead of a spectrum input, and the correlation has
    // no child, so the block's expression is the one node below the correlator.
    const auto trees = halvex::test::trees_of(
        data_document(correlation_inputs + "<evaluate id=\"ref\"><range ref_min=\"lo\" ref_max=\"hi\"/></evaluate>",
                      "<correlation method=\"euclidean\" spectrum_ref=\"ref\" threshold_ref=\"t\" match_label=\"1\" "
                      "nomatch_label=\"0\"/>"));
    const auto& node = calculation<Correlator>(*trees);
    EXPECT_FALSE(node.spectrum());
    ASSERT_TRUE(node.spectrum_expression());
    // The text proves which block was built: a range without a method prints as avg, and its
    // bounds keep the fraction of 450.7.
    EXPECT_EQ(node.spectrum_expression()->to_string(), "avg(CUBE(450.700000 : 900.000000 nm))");
    EXPECT_FALSE(node.operand());
    // An empty storage map shows that the block was not registered for sharing, so the correlator
    // holds its own copy of the expression.
    EXPECT_TRUE(trees->tree_float().storage().empty());
}

// Refused only when evaluated, where there would be nothing to compare with.
TEST(Correlator, AcceptsAnEmptyReferenceSpectrum)
{
    const auto trees = halvex::test::trees_of(
        data_document(input("sp", "spectrum", "") + input("t", "scalar", "0.3"),
                      "<correlation method=\"euclidean\" spectrum_ref=\"sp\" threshold_ref=\"t\" match_label=\"1\" "
                      "nomatch_label=\"0\"/>"));
    const auto& spectrum = calculation<Correlator>(*trees).spectrum();
    // The pointer must be set even though the spectrum has no values; code that reads it has to
    // look at the size, not just at the pointer.
    ASSERT_TRUE(spectrum);
    EXPECT_EQ(spectrum->size()[0], 0U);
}

TEST(Range, TakesAChildAsOperandWithoutAMethod)
{
    // The body closes the first output_data and opens a second one, so a single document yields
    // two outputs, read below as 0 and 1.
    const auto trees = halvex::test::trees_of(data_document(
        input("lo", "wavelength", "") + input("hi", "wavelength", " 500.5nm") + input("eq", "wavelength", "500"),
        "<range ref_min=\"lo\" ref_max=\"hi\"><Eu/></range></output_data>"
        "<output_data><range ref_min=\"eq\" ref_max=\"eq\" method=\"var\"/>"));
    const auto& with_child = calculation<Range>(*trees, 0);
    // Without a method attribute the range falls back to the average.
    EXPECT_EQ(with_child.method(), up::RangeMethod::average);
    // An empty wavelength text reads as 0. For " 500.5nm" the leading blank and the unit are
    // ignored and 500.5 remains.
    EXPECT_EQ(with_child.min_wavelength(), 0.0);
    EXPECT_EQ(with_child.max_wavelength(), 500.5);
    ASSERT_TRUE(with_child.operand());
    EXPECT_EQ(with_child.operand()->to_string(), "Eu");
    // Equal bounds are accepted, and a range without a child has a null operand.
    const auto& equal = calculation<Range>(*trees, 1);
    EXPECT_EQ(equal.method(), up::RangeMethod::var);
    EXPECT_FALSE(equal.operand());
}

// Accumulate and count yield one number, so they can allocate their result in the constructor and
// keep the same buffer for life.
TEST(OneNumberNodes, MakeTheirResultAtConstructionAndKeepIt)
{
    const auto trees = halvex::test::trees_of(
        data_document("", "<accumulate method=\"MEDIAN\"><Eu/></accumulate></output_data><output_data>"
                          "<count target=\"3\"><Eu/></count>"));
    const auto& accumulate = calculation<Accumulate>(*trees);
    const auto& count = calculation<Count>(*trees, 1);
    EXPECT_EQ(accumulate.method(), Accumulate::median);
    EXPECT_EQ(count.target(), 3.0F);
    // The nodes have different classes, so the loop goes through their common base Expression,
    // which offers the result, the invalidation and the flag.
    for (const auto* node : std::vector<const up::Expression<float, float>*>{&accumulate, &count}) {
        const auto result = node->result();
        ASSERT_TRUE(result);
        // A product of 1 means that each of the three dimensions is 1.
        EXPECT_EQ(result->size()[0] * result->size()[1] * result->size()[2], 1U);
        node->invalidateBuffers();
        // Invalidation has to mark the node dirty without replacing the buffer; comparing the
        // pointers shows that a result fetched earlier is still the node's own.
        EXPECT_EQ(node->result(), result);
        EXPECT_TRUE(node->dirty());
    }
    // A count that has not been evaluated reads as 0 and not as uninitialised memory.
    EXPECT_EQ(*static_cast<const float*>(count.result()->get_const_anonymous()), 0.0F);
}

TEST(Operator, NumbersOperationsInTheDocumentsOrder)
{
    // The position in this list is the expected operation number, from 0 for add to 5 for
    // logarithm, so the order of the names must not be changed.
    const std::vector<std::string> names = {"add", "subtract", "divide", "multiply", "power", "logarithm"};
    for (std::size_t id = 0; id < names.size(); ++id) {
        const auto trees = halvex::test::trees_of(
            data_document("", "<operator type=\"" + names[id] + "\"><Eu/><Ref100/></operator>"));
        EXPECT_EQ(calculation<Operator>(*trees).type(), static_cast<std::int32_t>(id)) << names[id];
    }
}

// A text for the scalar input n, and whether the switch it feeds should end up on.
struct SwitchText {
    std::string text;
    bool on;
};

class NormalizationSwitch : public ::testing::TestWithParam<SwitchText> {};

// Read as an integer by the fast mono node and the fast RGB display alike.
TEST_P(NormalizationSwitch, IsOnForNonZeroIntegers)
{
    // Both documents use the same inputs, so the two node classes are tested with the identical
    // text. The wavelength is left empty because its value does not matter to the switch.
    const std::string inputs = input("w", "wavelength", "") + input("n", "scalar", GetParam().text);
    const auto mono = halvex::test::trees_of(
        data_document(inputs, "<fastmono wl_min=\"w\" wl_max=\"w\" normalize=\"n\"/>"));
    EXPECT_EQ(calculation<FastMono>(*mono).normalize(), GetParam().on);
    const auto rgb = halvex::test::trees_of(image_document(
        inputs, "<fast_rgb red_min=\"w\" red_max=\"w\" green_min=\"w\" green_max=\"w\" blue_min=\"w\" blue_max=\"w\" "
                "normalization=\"n\"/>"));
    const auto& fast_rgb = display<FastRGBDisplay>(*rgb);
    EXPECT_EQ(fast_rgb.normalization(), GetParam().on);
    // The empty wavelength reads as 0 here too, and a fast_rgb element without a child has no
    // operand.
    EXPECT_EQ(fast_rgb.red_min(), 0);
    EXPECT_FALSE(fast_rgb.operand());
}

// The integer part decides: "0.7" reads as 0 and is off, and "true" holds no digits and is off as
// well, while "-1" is on. No name function is given because texts such as "-1" or the empty one
// are not valid test names; gtest numbers the rows instead.
INSTANTIATE_TEST_SUITE_P(Texts, NormalizationSwitch,
                         ::testing::Values(SwitchText{"1", true}, SwitchText{"2", true}, SwitchText{"-1", true},
                                           SwitchText{"0", false}, SwitchText{"0.7", false}, SwitchText{"true", false},
                                           SwitchText{"", false}));

// The classifier element after Eu must neither stop the build nor replace the operand.
TEST(FastMono, BuildsItsFirstChildOnly)
{
    const auto trees = halvex::test::trees_of(
        data_document(input("w", "wavelength", "450") + input("n", "scalar", "1"),
                      "<fastmono wl_min=\"w\" wl_max=\"w\" normalize=\"n\"><Eu/><classifier/></fastmono>"));
    const auto& node = calculation<FastMono>(*trees);
    ASSERT_TRUE(node.operand());
    EXPECT_EQ(node.operand()->to_string(), "Eu");
}

// The nodes below `node`, found through each class's operands.
void collect(const Node& node, std::vector<const Node*>& found)
{
    // A node is recorded before its operands. Nothing removes duplicates, so a block reached
    // through two variables would be listed twice.
    found.push_back(&node);
    std::vector<const Node*> operands;
    // Classes not named in this chain count as leaves. A new node class with operands needs a
    // branch here, otherwise the nodes below it are missed and the leaf counts no longer match.
    if (const auto* n = dynamic_cast<const Operator*>(&node)) {
        operands = {&n->first_operand(), &n->second_operand()};
    } else if (const auto* n = dynamic_cast<const Accumulate*>(&node)) {
        operands = {&n->operand()};
    } else if (const auto* n = dynamic_cast<const Count*>(&node)) {
        operands = {&n->operand()};
    } else if (const auto* n = dynamic_cast<const Threshold*>(&node)) {
        operands = {&n->operand()};
    } else if (const auto* n = dynamic_cast<const Select*>(&node)) {
        operands = {&n->selector(), &n->low_operand(), &n->high_operand()};
    } else if (const auto* n = dynamic_cast<const Range*>(&node)) {
        operands = {n->operand()};
    } else if (const auto* n = dynamic_cast<const FastMono*>(&node)) {
        operands = {n->operand()};
    } else if (const auto* n = dynamic_cast<const Correlator*>(&node)) {
        // Either pointer may be null: the first when the reference is a spectrum input, the second
        // when the element has no child.
        operands = {n->spectrum_expression(), n->operand()};
    } else if (const auto* n = dynamic_cast<const Variable*>(&node)) {
        // A variable leads on to the expression of its evaluate block; without a shared block the
        // entry is null and the walk ends there.
        operands = {n->shared_block() ? n->shared_block()->expression.get() : nullptr};
    }
    for (const Node* operand : operands) {
        // Skips the null entries that optional operands leave in the list.
        if (operand) {
            collect(*operand, found);
        }
    }
}

// Starts the walk at the root expression of a data output, or at every expression the display of
// an image output holds: three for RGB, one for the fast RGB and labeled displays.
std::vector<const Node*> nodes_below(const up::Output<float, float>& output)
{
    std::vector<const Node*> found;
    if (const auto* data = dynamic_cast<const up::Output_data<float, float>*>(&output)) {
        collect(data->expression(), found);
        return found;
    }
    const auto& shown = dynamic_cast<const up::Output_image<unsigned char, float, float>&>(output).display();
    if (const auto* rgb = dynamic_cast<const RGBDisplay*>(&shown)) {
        collect(rgb->red_expression(), found);
        collect(rgb->green_expression(), found);
        collect(rgb->blue_expression(), found);
    } else if (const auto* fast = dynamic_cast<const FastRGBDisplay*>(&shown)) {
        // The operand is dereferenced without a test, so a fast_rgb document passed here must give
        // the element a child.
        collect(*fast->operand(), found);
    } else if (const auto* labeled = dynamic_cast<const LabeledDisplay*>(&shown)) {
        collect(labeled->index(), found);
    }
    return found;
}

// One document and the number of Eu leaves its output must reach; the count guards the walk as
// well as the invalidation.
struct ReachCase {
    const char* name;
    std::string document;
    std::size_t leaves;  // Eu nodes below the output
};

class Invalidation : public ::testing::TestWithParam<ReachCase> {};

// Every Eu leaf is evaluated, which clears its flag; invalidating the output must set each flag again.
TEST_P(Invalidation, ReachesEveryLeafBelowTheOutput)
{
    const auto trees = halvex::test::trees_of(GetParam().document);
    const auto& output = *trees->tree_float().outputs().at(0);
    std::vector<const AutoValue*> leaves;
    for (const Node* node : nodes_below(output)) {
        if (const auto* leaf = dynamic_cast<const AutoValue*>(node)) {
            leaf->evaluate(nullptr, true);
            // The flag has to be clear at this point, or finding it set later would prove nothing
            // about the invalidation.
            ASSERT_FALSE(leaf->dirty());
            leaves.push_back(leaf);
        }
    }
    // Without this check a walk that found no leaves would let the test pass, because the final
    // loop would have nothing to examine.
    ASSERT_EQ(leaves.size(), GetParam().leaves);
    // One call on the output is all that happens between the cleared flags and the final check, so
    // each node has to pass it on to its operands.
    output.invalidateBuffers();
    for (const auto* leaf : leaves) {
        EXPECT_TRUE(leaf->dirty());
    }
}

// The block blk holds two Eu leaves and ref holds one. The rows share these inputs and use what
// they need; n, which is 7, also serves as a normalisation switch that is on.
const std::string reach_inputs = correlation_inputs + input("w", "wavelength", "500") +
                                 "<evaluate id=\"blk\"><operator type=\"add\"><Eu/><Eu/></operator></evaluate>" +
                                 "<evaluate id=\"ref\"><accumulate method=\"sum\"><Eu/></accumulate></evaluate>";

// The leaf counts add up per operand: the select has one Eu, two through blk and one more, which
// makes 4, and the RGB row reaches 4 in the same way. The correlator counts one leaf in its
// reference block and one in its child. The accumulate row nests range and fastmono around a
// single Eu, so the call has to pass three levels.
INSTANTIATE_TEST_SUITE_P(
    Nodes, Invalidation,
    ::testing::Values(
        ReachCase{"operator_count_threshold",
                  data_document(reach_inputs, "<operator type=\"add\"><count target=\"1\"><Eu/></count>"
                                              "<threshold threshold=\"1\"><Eu/></threshold></operator>"),
                  2},
        ReachCase{"select_and_block",
                  data_document(reach_inputs, "<select threshold=\"1\"><Eu/><variable ref=\"blk\"/><Eu/></select>"), 4},
        ReachCase{"range_fastmono_accumulate",
                  data_document(reach_inputs, "<accumulate method=\"sum\"><range ref_min=\"w\" ref_max=\"w\">"
                                              "<fastmono wl_min=\"w\" wl_max=\"w\" normalize=\"n\"><Eu/></fastmono>"
                                              "</range></accumulate>"),
                  1},
        ReachCase{"correlator_reference_and_operand",
                  data_document(reach_inputs,
                                "<correlation method=\"pearson\" spectrum_ref=\"ref\" threshold_ref=\"t\" "
                                "match_label=\"1\" nomatch_label=\"0\"><Eu/></correlation>"),
                  2},
        ReachCase{"rgb", image_document(reach_inputs, "<R><Eu/></R><G><variable ref=\"blk\"/></G><B><Eu/></B>"), 4},
        ReachCase{"fast_rgb",
                  image_document(reach_inputs, "<fast_rgb red_min=\"w\" red_max=\"w\" green_min=\"w\" green_max=\"w\" "
                                               "blue_min=\"w\" blue_max=\"w\" normalization=\"n\"><Eu/></fast_rgb>"),
                  1},
        ReachCase{"labeled",
                  image_document(reach_inputs, "<labeled><Eu/><assign channel=\"1\" color=\"#FFFFFF\"/>"
                                               "</labeled>"),
                  1}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
}  // namespace node_fields_test
