// Evaluate blocks: one shared calculation per block and tree, built when first named, and blocks that name
// themselves.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/recording_sink.hpp>

#include "operator_node.hpp"
#include "outputs.hpp"
#include "plugin_documents.hpp"
#include "tree_documents.hpp"
#include "variable.hpp"

namespace evaluate_blocks_test {
namespace {
using halvex::test::data_document;
using halvex::test::input;
using Variable = halvex::userplugin::Variable<float, unsigned short>;
using Operator = halvex::userplugin::Operator<float, unsigned short>;
using Expression = halvex::userplugin::Expression<float, unsigned short>;

const Operator& first_operator(const halvex::userplugin::AlgorithmTree<unsigned char>& trees)
{
    const auto& output = dynamic_cast<const halvex::userplugin::Output_data<float, unsigned short>&>(
        *trees.tree_ushort().outputs()[0]);
    return dynamic_cast<const Operator&>(output.expression());
}

// The block's calculation logs a data-loss warning each time it is built.
const std::string blocks = input("big", "scalar", "1e39") +
                           "<evaluate id=\"shared\"><variable ref=\"big\"/></evaluate>" +
                           "<evaluate id=\"unused\"><variable ref=\"big\"/></evaluate>";

TEST(EvaluateBlock, IsBuiltOncePerTreeAndSharedByItsVariables)
{
    const halvex::test::scoped_recording_sink sink;
    const auto trees = halvex::test::trees_of(data_document(
        blocks, "<operator type=\"add\"><variable ref=\"shared\"/><variable ref=\"shared\"/></operator>"));
    EXPECT_EQ(halvex::test::plugin_warnings(sink), std::vector<std::string>(4, "Possible data loss in variable big."));
    const auto& storage = trees->tree_ushort().storage();
    ASSERT_EQ(storage.size(), 1U);
    const auto& block = storage.at("shared");
    const auto& sum = first_operator(*trees);
    EXPECT_EQ(dynamic_cast<const Variable&>(sum.first_operand()).shared_block(), block);
    EXPECT_EQ(dynamic_cast<const Variable&>(sum.second_operand()).shared_block(), block);
    EXPECT_EQ(block.use_count(), 3);
    EXPECT_TRUE(storage.construction.building.empty());
    EXPECT_EQ(trees->to_string(), "shared:= inf\n"
                                  "(output_variable) := ( @shared + @shared )\n");
}

TEST(EvaluateBlock, NamedInsideAnotherBlockIsEnteredAsWell)
{
    const auto trees = halvex::test::trees_of(data_document(
        "<evaluate id=\"outer\"><operator type=\"add\"><variable ref=\"inner\"/><Eu/></operator></evaluate>"
        "<evaluate id=\"inner\"><Ref100/></evaluate>",
        "<operator type=\"multiply\"><variable ref=\"outer\"/><variable ref=\"inner\"/></operator>"));
    EXPECT_EQ(trees->to_string(),
              "inner:= Ref100\nouter:= ( @inner + Eu )\n(output_variable) := ( @outer * @inner )\n");
    EXPECT_EQ(trees->tree_float().storage().at("inner").use_count(), 3);
}

TEST(EvaluateBlock, InvalidationThroughAVariableDropsTheCachedValue)
{
    const auto trees = halvex::test::trees_of(data_document(
        "<evaluate id=\"b\"><Eu/></evaluate>", "<operator type=\"add\"><variable ref=\"b\"/><Eu/></operator>"));
    auto& block = *trees->tree_ushort().storage().at("b");
    block.expression->evaluate(nullptr, true);
    const auto& sum = first_operator(*trees);
    sum.second_operand().evaluate(nullptr, true);
    block.cached = block.expression->evaluate(nullptr, false);
    const auto& eu = dynamic_cast<const Expression&>(*block.expression);
    ASSERT_FALSE(eu.dirty());

    trees->tree_ushort().outputs()[0]->invalidateBuffers();
    EXPECT_FALSE(block.cached);
    EXPECT_TRUE(eu.dirty());
    EXPECT_TRUE(dynamic_cast<const Expression&>(sum.second_operand()).dirty());
}

struct BlockLoop {
    const char* name;
    std::string document;
};

class BlockLoopRefused : public ::testing::TestWithParam<BlockLoop> {};

// Without the check each of these recurses until the stack is gone.
TEST_P(BlockLoopRefused, WithTheLoopMessage)
{
    EXPECT_EQ(halvex::test::build(GetParam().document),
              (halvex::test::load_outcome{"xml error exception",
                                          "User plug-in: Algortihm loop detected. Terminating calculation."}));
}

const std::string correlation_inputs = input("t", "scalar", "0.1");
std::string correlation_of(const std::string& spectrum_ref)
{
    return "<correlation method=\"pearson\" spectrum_ref=\"" + spectrum_ref +
           "\" threshold_ref=\"t\" match_label=\"1\" nomatch_label=\"0\"/>";
}

INSTANTIATE_TEST_SUITE_P(
    Documents, BlockLoopRefused,
    ::testing::Values(
        BlockLoop{"names_itself",
                  data_document("<evaluate id=\"a\"><variable ref=\"a\"/></evaluate>", "<variable ref=\"a\"/>")},
        BlockLoop{"two_name_each_other",
                  data_document("<evaluate id=\"a\"><operator type=\"add\"><Eu/><variable ref=\"b\"/></operator>"
                                "</evaluate><evaluate id=\"b\"><variable ref=\"a\"/></evaluate>",
                                "<variable ref=\"b\"/>")},
        BlockLoop{"through_a_correlator_reference",
                  data_document(correlation_inputs + "<evaluate id=\"a\">" + correlation_of("a") + "</evaluate>",
                                correlation_of("a"))},
        BlockLoop{"variable_and_correlator",
                  data_document(correlation_inputs + "<evaluate id=\"a\">" + correlation_of("b") +
                                    "</evaluate><evaluate id=\"b\"><variable ref=\"a\"/></evaluate>",
                                "<variable ref=\"a\"/>")}),
    [](const auto& row) { return std::string(row.param.name); });

// Blocks b0 to b<links>, each naming the next; the last is Euler's number. Listed last first when `reversed`.
std::string chain(int links, bool reversed)
{
    std::string blocks;
    for (int n = 0; n <= links; ++n) {
        const int i = reversed ? links - n : n;
        blocks += "<evaluate id=\"b" + std::to_string(i) + "\">" +
                  (i == links ? "<Eu/>" : "<variable ref=\"b" + std::to_string(i + 1) + "\"/>") + "</evaluate>";
    }
    return blocks;
}

// Outputs naming b<links> first, then each block before it: every block is built while the tree is shallow, but
// invalidating the last output recurses through all of them.
std::string outputs_last_block_first(int links)
{
    std::string outputs;
    for (int i = links; i >= 0; --i) {
        outputs += "<output_data><variable ref=\"b" + std::to_string(i) + "\"/></output_data>";
    }
    return outputs;
}

const halvex::test::load_outcome too_deep{"xml error exception",
                                          "User plug-in nests calculations deeper than 256 levels."};

// A level of the tree is a level of recursion when it is built, invalidated, evaluated and destroyed; a chain of
// blocks nests as deep as its links, whatever the document's own depth.
TEST(EvaluateBlockChain, NestingDeeperThanTheBoundIsRefused)
{
    EXPECT_EQ(halvex::test::build(data_document(chain(1000, false), "<variable ref=\"b0\"/>")), too_deep);
    EXPECT_EQ(halvex::test::build(halvex::test::plugin_document(chain(300, true) + outputs_last_block_first(300))),
              too_deep);
    const auto within = halvex::test::build(data_document(chain(200, true), "<variable ref=\"b0\"/>"));
    EXPECT_EQ(within.exception, "");
    EXPECT_EQ(halvex::test::load(data_document(chain(1000, false), "<variable ref=\"b0\"/>")), too_deep);
}

TEST(EvaluateBlockChain, WithinTheBoundIsInvalidatedThroughEveryBlock)
{
    const auto trees = halvex::test::trees_of(
        halvex::test::plugin_document(chain(200, false) + outputs_last_block_first(200)));
    const auto& outputs = trees->tree_float().outputs();
    ASSERT_EQ(outputs.size(), 201U);
    const auto& storage = trees->tree_float().storage();
    auto& last = *storage.at("b200");
    last.cached = last.expression->evaluate(nullptr, true);
    outputs.back()->invalidateBuffers();
    EXPECT_FALSE(last.cached);
}
}  // namespace
namespace {
// Blocks b0 to b<links>, each holding two correlators that name the next as their reference: every correlator
// builds its reference block anew, so the calculations double with each link.
std::string doubling_correlators(int links)
{
    std::string blocks = input("t", "scalar", "0.1");
    for (int i = 0; i <= links; ++i) {
        const std::string next = "b" + std::to_string(i + 1);
        blocks += "<evaluate id=\"b" + std::to_string(i) + "\">" +
                  (i == links
                       ? "<Eu/>"
                       : "<operator type=\"add\">" + correlation_of(next) + correlation_of(next) + "</operator>") +
                  "</evaluate>";
    }
    return blocks;
}

// Blocks b0 to b<links>, each adding two variables that name the next: one calculation per block is built, but
// every walk over the tree (invalidation, the bands it reads) passes each block once per variable naming it, so the
// work doubles with each link all the same.
std::string doubling_variables(int links)
{
    std::string blocks;
    for (int i = 0; i <= links; ++i) {
        const std::string next = "<variable ref=\"b" + std::to_string(i + 1) + "\"/>";
        blocks += "<evaluate id=\"b" + std::to_string(i) + "\">" +
                  (i == links ? "<Eu/>" : "<operator type=\"add\">" + next + next + "</operator>") + "</evaluate>";
    }
    return blocks;
}

struct ChainRow {
    const char* name;
    std::string (*blocks)(int links);
};
void PrintTo(const ChainRow& row, std::ostream* out)
{
    *out << row.name;
}
class EvaluateBlockChains : public ::testing::TestWithParam<ChainRow> {};

TEST_P(EvaluateBlockChains, MoreCalculationsThanADocumentSpellsAreRefused)
{
    EXPECT_EQ(
        halvex::test::load(data_document(GetParam().blocks(40), "<variable ref=\"b0\"/>")),
        (halvex::test::load_outcome{"xml error exception", "User plug-in builds more than 262144 calculations."}));
    EXPECT_EQ(halvex::test::build(data_document(GetParam().blocks(5), "<variable ref=\"b0\"/>")).exception, "");
}
INSTANTIATE_TEST_SUITE_P(Chains, EvaluateBlockChains,
                         ::testing::Values(ChainRow{"correlators_building_their_reference", doubling_correlators},
                                           ChainRow{"variables_sharing_the_block", doubling_variables}),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace
}  // namespace evaluate_blocks_test
