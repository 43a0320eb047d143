// The constant and cube nodes: their values, formula texts and caching.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "expression_factory.hpp"
#include "plugin_documents.hpp"

namespace constant_nodes_test {
namespace {
using Node = halvex::userplugin::expression_interface<float, unsigned short>;

// The node of one calculation element, built by the factory as a tree builds it.
struct BuiltNode {
    // The element is wrapped in a root, so first_child() of the document is the configuration and
    // its first child is the element to build.
    explicit BuiltNode(const std::string& element)
        : document(halvex::test::parsed("<configuration>" + element + "</configuration>")),
          node(halvex::userplugin::expression_factory<float, unsigned short>(
              document->first_child(), document->first_child().first_child(), storage))
    {
    }
    // Members are initialised in the order of declaration: the document and the storage must come
    // before the node, whose construction uses both. Destruction runs the other way, so the node
    // goes first.
    std::unique_ptr<pugi::xml_document> document;
    Node::storage_type storage;
    std::unique_ptr<Node> node;
};

// A one-pixel, one-band cube of the given bit depth.
halvex::data::Cube cube_of_depth(std::uint16_t bit_depth)
{
    // The samples are unsigned short whatever the depth; the bit depth is a separate number given
    // to the cube, which lets a test ask for 0 or 32.
    auto data = halvex::data::GenericData<unsigned short>::create(1, 1, 1, halvex::data::MemoryFactory::FactoryArgs{});
    return halvex::data::Cube(std::move(data), nullptr, 0, bit_depth);
}

// Reads a result as a single float. The length check does not stop the test, so the first element
// is read even after a mismatch.
float value_of(const std::shared_ptr<const halvex::userplugin::ExpressionData<float>>& result)
{
    EXPECT_EQ(result->length(), 1U);
    return *static_cast<const float*>(result->get_const_anonymous());
}

// Changes the result's own memory behind the node's back, so that a later read shows whether the
// node has written its value again.
void overwrite(const std::shared_ptr<const halvex::userplugin::ExpressionData<float>>& result, float value)
{
    *static_cast<float*>(result->buffer()->memory()->get_mutable()) = value;
}

struct ValueText {
    const char* name;
    std::string text;
    float value;
    std::string formula;
};

class ValueNode : public ::testing::TestWithParam<ValueText> {};

// The float is compared exactly, without tolerance, and the formula text has six decimals: 0.8F is
// slightly more than 0.8 and still prints as 0.800000.
TEST_P(ValueNode, HoldsTheNearestFloatAndPrintsIt)
{
    const BuiltNode built("<value>" + GetParam().text + "</value>");
    const auto cube = cube_of_depth(16);
    EXPECT_EQ(value_of(built.node->evaluate(&cube, true)), GetParam().value);
    EXPECT_EQ(built.node->to_string(), GetParam().formula);
}

// Empty text and text that is no number are not refused; both give 0.
INSTANTIATE_TEST_SUITE_P(Texts, ValueNode,
                         ::testing::Values(ValueText{"decimal", "0.8", 0.8F, "0.800000"},
                                           ValueText{"exponent", "1e3", 1000.0F, "1000.000000"},
                                           ValueText{"negative", "-2.5", -2.5F, "-2.500000"},
                                           ValueText{"empty", "", 0.0F, "0.000000"},
                                           ValueText{"not_a_number", "abc", 0.0F, "0.000000"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct RangeMax {
    std::uint16_t bit_depth;
    float value;
};

class RangeMaxNode : public ::testing::TestWithParam<RangeMax> {};

TEST_P(RangeMaxNode, IsTheLargestValueOfTheCubesBitDepth)
{
    const BuiltNode built("<rangemax/>");
    const auto cube = cube_of_depth(GetParam().bit_depth);
    EXPECT_EQ(value_of(built.node->evaluate(&cube, true)), GetParam().value);
    EXPECT_EQ(built.node->to_string(), "RangeMax");
}

// The value is two to the power of the depth, less one: 12 bits give 4095 and 0 bits give 0. For
// 32 bits, 4294967295 has no exact float, and the nearest is 4294967296. The depth also names the
// case, so it must not repeat.
INSTANTIATE_TEST_SUITE_P(BitDepths, RangeMaxNode,
                         ::testing::Values(RangeMax{8, 255.0F}, RangeMax{12, 4095.0F}, RangeMax{16, 65535.0F},
                                           RangeMax{0, 0.0F}, RangeMax{32, 4294967296.0F}),
                         [](const auto& row) { return "bits_" + std::to_string(row.param.bit_depth); });

// Invalidation makes the node compute anew but not allocate anew, so a result kept from an earlier
// pass changes with the next one.
TEST(AutoValueNode, FollowsTheCubeOfEachPassInTheSameBuffer)
{
    const BuiltNode built("<rangemax/>");
    const auto cube12 = cube_of_depth(12);
    const auto cube16 = cube_of_depth(16);
    const auto first = built.node->evaluate(&cube12, true);
    EXPECT_EQ(value_of(first), 4095.0F);
    built.node->invalidateBuffers();
    const auto second = built.node->evaluate(&cube16, false);
    // Compares the shared pointers, so this demands the same object and not just an equal value.
    EXPECT_EQ(second, first);
    // Read through the first pointer: what was 4095 for the 12-bit cube is now 65535 for the
    // 16-bit one.
    EXPECT_EQ(value_of(first), 65535.0F);
}

TEST(AutoValueNode, WritesItsConstantOncePerPass)
{
    const auto cube = cube_of_depth(16);
    for (const auto& [element, text, value] :
         {std::tuple{"<Eu/>", "Eu", 2.7182817F}, std::tuple{"<Ref100/>", "Ref100", 10000.0F}}) {
        const BuiltNode built(element);
        EXPECT_EQ(built.node->to_string(), text);
        const auto result = built.node->evaluate(&cube, true);
        EXPECT_EQ(value_of(result), value) << text;
        // Neither constant is -1, so finding it later proves that the node left the buffer alone.
        overwrite(result, -1.0F);
        EXPECT_EQ(built.node->evaluate(&cube, false), result);
        EXPECT_EQ(value_of(result), -1.0F) << text << ": written again without invalidation";
        built.node->invalidateBuffers();
        // After invalidation the constant must replace the -1, which shows that the value is
        // written again and not merely kept from the first pass.
        EXPECT_EQ(value_of(built.node->evaluate(&cube, false)), value) << text;
    }
}

// The attribute and the child would have a meaning elsewhere; here they must neither make the
// build fail nor show in the text.
TEST(CubeNode, IgnoresAttributesAndChildrenAndPrintsItself)
{
    const BuiltNode built("<cube bands=\"1\"><value>1</value></cube>");
    EXPECT_EQ(built.node->to_string(), "input cube");
}
}  // namespace
}  // namespace constant_nodes_test
