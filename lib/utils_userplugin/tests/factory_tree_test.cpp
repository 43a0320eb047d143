// The factory, the outputs and the trees: which nodes a document yields, in which order, and their formula text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/userplugin/output.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "algorithm_tree.hpp"
#include "gray_display.hpp"
#include "plugin_documents.hpp"
#include "tree_documents.hpp"

namespace factory_tree_test {
namespace {
using halvex::common::level;
using halvex::test::fixture_document;
using halvex::test::plugin_document;
using Plugin = halvex::userplugin::Userplugin<unsigned char>;
using halvex::test::trees_of;

struct RefusedTree {
    const char* name;
    std::string body;
    std::string message;
};

class TreeRefuses : public ::testing::TestWithParam<RefusedTree> {};

TEST_P(TreeRefuses, WithTheMessageOfTheElement)
{
    try {
        trees_of(plugin_document(GetParam().body));
        ADD_FAILURE() << "built";
    } catch (const halvex::common::exception_xml_error& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), GetParam().message);
        EXPECT_EQ(e.code(), 1U);
    }
}

const std::string invalid_data = "Error while parsing user plug-in, invalid XML data.";
const std::string no_display = "Failed to initialize user plug-in";

INSTANTIATE_TEST_SUITE_P(
    Documents, TreeRefuses,
    ::testing::Values(
        RefusedTree{"unknown_element", "<output_data><script/></output_data>", invalid_data},
        RefusedTree{"names_compare_case_sensitively", "<output_data><Value>1</Value></output_data>", invalid_data},
        RefusedTree{"upper_case_cube", "<output_image><gray><CUBE/></gray></output_image>", invalid_data},
        RefusedTree{"output_data_without_child", "<output_data id=\"x\"/>", invalid_data},
        RefusedTree{"text_instead_of_a_calculation", "<output_data>5</output_data>", invalid_data},
        RefusedTree{"gray_without_child", "<gray colormap=\"jet\"/>", invalid_data},
        RefusedTree{"output_image_without_display", "<output_image id=\"x\"><value>1</value></output_image>",
                    no_display},
        RefusedTree{"r_and_g_without_b", "<output_image><R><cube/></R><G><cube/></G></output_image>", no_display},
        RefusedTree{"classifier", "<output_data><classifier engine=\"other\"/></output_data>",
                    "Unknown classification engine."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Classifier, IsRefusedAfterTwoWarningsAndLoadsNothing)
{
    const halvex::test::scoped_recording_sink sink;
    try {
        const Plugin plugin(fixture_document("classifier.xml"));
        ADD_FAILURE() << "loaded";
    } catch (const halvex::common::exception_xml_error& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), "Unknown classification engine.");
    }
    EXPECT_EQ(halvex::test::texts_at(sink, level::warning),
              (std::vector<std::string>{"USERPLUGIN_USE_PERCLASS disabled", "USERPLUGIN_USE_PERCLASSMIRA disabled"}));
}

TEST(AlgorithmTree, PrintsTheExampleExactly)
{
    const Plugin plugin(fixture_document("example.xml"));
    EXPECT_EQ(plugin.to_string(), "x(output_variable) := 2.000000\nview(img) := {Gray: input cube }\n");
}

TEST(AlgorithmTree, PutsDataOutputsBeforeImageOutputsInDocumentOrder)
{
    const auto trees = trees_of(fixture_document("output_order.xml"));
    struct Expected {
        std::string id;
        std::uint8_t kind;
        bool show;
    };
    const std::vector<Expected> expected = {{"B", halvex::userplugin::output_data, false},
                                            {"", halvex::userplugin::output_data, true},
                                            {"A", halvex::userplugin::output_image, false},
                                            {"C", halvex::userplugin::output_image, true}};
    const auto& outputs = trees->tree_float().outputs();
    ASSERT_EQ(outputs.size(), expected.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i]->id(), expected[i].id) << i;
        EXPECT_EQ(outputs[i]->kind(), expected[i].kind) << i;
        EXPECT_EQ(outputs[i]->show(), expected[i].show) << i;
    }
    const std::string text = "B(output_variable) := Eu\n(output_variable) := 0.800000\nA(img) := {Gray: RangeMax }\n"
                             "C(img) := {Gray: 1000.000000 }\n";
    EXPECT_EQ(trees->to_string(), text);
    EXPECT_EQ(trees->tree_uchar().to_string(), text);
    EXPECT_EQ(trees->tree_uint().to_string(), text);
    EXPECT_EQ(trees->tree_float().to_string(), text);
}

TEST(AlgorithmTree, TurnsTheLegacyFormIntoOneImageOutput)
{
    const Plugin plugin(fixture_document("legacy_gray.xml"));
    EXPECT_EQ(plugin.to_string(), "(img) := {Gray: Ref100 }\n");
    const auto trees = trees_of(fixture_document("legacy_gray.xml"));
    const auto& outputs = trees->tree_ushort().outputs();
    ASSERT_EQ(outputs.size(), 1U);
    EXPECT_EQ(outputs[0]->id(), "");
    EXPECT_TRUE(outputs[0]->show());
    EXPECT_EQ(outputs[0]->kind(), halvex::userplugin::output_image);
}

// A constant is written once per pass; overwriting it shows whether the invalidation of an output reached it.
TEST(AlgorithmTree, PassesInvalidationFromEachOutputToItsNodes)
{
    using halvex::userplugin::ExpressionData;
    const auto trees = trees_of(plugin_document(
        "<output_data id=\"e\"><Eu/></output_data><output_image id=\"g\"><gray><Ref100/></gray></output_image>"));
    const auto& outputs = trees->tree_float().outputs();
    ASSERT_EQ(outputs.size(), 2U);
    const auto& image = dynamic_cast<const halvex::userplugin::Output_image<unsigned char, float, float>&>(*outputs[1]);
    const auto& gray = dynamic_cast<const halvex::userplugin::GrayDisplay<float, float, unsigned char>&>(
        image.display());
    const auto euler = std::dynamic_pointer_cast<const ExpressionData<float>>(outputs[0]->evaluate(nullptr, true));
    const auto ref100 = gray.operand().evaluate(nullptr, true);
    ASSERT_TRUE(euler);
    for (const auto& value : {euler, ref100}) {
        *static_cast<float*>(value->buffer()->memory()->get_mutable()) = -1.0F;
    }
    for (const auto& output : outputs) {
        output->invalidateBuffers();
    }
    outputs[0]->evaluate(nullptr, false);
    gray.operand().evaluate(nullptr, false);
    EXPECT_EQ(*static_cast<const float*>(euler->get_const_anonymous()), 2.7182817F);
    EXPECT_EQ(*static_cast<const float*>(ref100->get_const_anonymous()), 10000.0F);
}

TEST(AlgorithmTree, TakesTheGrayDisplayWhenAnImageHoldsSeveral)
{
    const auto trees = trees_of(
        plugin_document("<output_image><labeled><cube/></labeled><gray colormap=\"hot\"><Eu/></gray></output_image>"));
    EXPECT_EQ(trees->to_string(), "(img) := {Gray: Eu }\n");
}
}  // namespace
}  // namespace factory_tree_test
