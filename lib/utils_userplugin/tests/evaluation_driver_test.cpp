// The evaluation of a plug-in: cube checks and conversion, the choice of tree, the format memory, the records and
// the plug-in value operations, on every route.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>

#include "evaluation_support.hpp"

namespace {
using halvex::test::cube_of;
using halvex::test::data_document;
using halvex::test::input;
using halvex::userplugin::Userplugin;

// The output is the cube itself, so a record shows the values just as the nodes received them.
const std::string cube_output = data_document("", "<cube/>");

struct Refusal {
    const char* name;
    // A plain function pointer, which the captureless lambdas below convert to: the cube is made
    // when the test runs, not when the rows are registered.
    std::shared_ptr<halvex::data::Cube> (*make)();
    const char* message;
};

class CubeRefusal : public ::testing::TestWithParam<Refusal> {};

// The plug-in is built outside the try block, so only a refusal by evaluate() can satisfy the
// test. An exception of another type is not caught here and fails the test through the framework.
TEST_P(CubeRefusal, NamesTheProblem)
{
    const Userplugin<unsigned char> plugin(cube_output);
    const auto cube = GetParam().make();
    try {
        (void)plugin.evaluate(cube.get());
        // Reached only when evaluate() returns normally; without it a cube that is wrongly
        // accepted would pass unnoticed.
        ADD_FAILURE() << "evaluated";
    } catch (const halvex::common::exception_unspecified& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cubes, CubeRefusal,
                         ::testing::Values(Refusal{"null", [] { return std::shared_ptr<halvex::data::Cube>(); },
                                                   "Cannot operate with empty cube."},
                                           Refusal{"double",
                                                   [] {
                                                       // The plug-in turns double data away by itself, with
                                                       // its own message; a tree handed such a cube
                                                       // directly throws exception_cast_error instead.
                                                       return cube_of<double>(1, 1, 2, {1.0, 2.0}, {500, 600});
                                                   },
                                                   "Failed to use user plug-in. Unsupported cube format."},
                                           Refusal{"writable_float",
                                                   [] {
                                                       // The last argument is what matters here: the float
                                                       // row of CubeConversion leaves it out and is
                                                       // accepted. The cube node itself does take a cube
                                                       // made with it, so this refusal belongs to the
                                                       // plug-in's evaluate().
                                                       return cube_of<float>(1, 1, 2, {1.0F, 2.0F}, {500, 600}, true);
                                                   },
                                                   "Failed to use user plug-in. Unsupported cube format."}),
                         [](const auto& row) { return std::string(row.param.name); });

struct Conversion {
    const char* name;
    std::shared_ptr<halvex::data::Cube> (*make)();
    float expected;
};

class CubeConversion : public ::testing::TestWithParam<Conversion> {};

// The temporary cube lives until the end of the evaluate() statement, so the records are read
// after the test has let go of it and must not depend on it.
TEST_P(CubeConversion, ReachesTheNodesAsFloat)
{
    const Userplugin<unsigned char> plugin(cube_output);
    const auto records = plugin.evaluate(GetParam().make().get());
    EXPECT_EQ(halvex::test::only_record(records), std::vector<float>({GetParam().expected}));
}

// Only 8-bit data is scaled: 255 x 16 = 4080, while the same 4080 in 16 bits passes unchanged.
// 70000 lies above 65535, so a detour through 16 bits would show as 4464, and 2.5 would lose its
// fraction in any integer step.
INSTANTIATE_TEST_SUITE_P(
    ElementTypes, CubeConversion,
    ::testing::Values(Conversion{"u8_times_16", [] { return cube_of<unsigned char>(1, 1, 1, {255}, {500}); }, 4080.0F},
                      Conversion{"u16", [] { return cube_of<unsigned short>(1, 1, 1, {4080}, {500}); }, 4080.0F},
                      Conversion{"u32", [] { return cube_of<unsigned int>(1, 1, 1, {70000}, {500}); }, 70000.0F},
                      Conversion{"float", [] { return cube_of<float>(1, 1, 1, {2.5F}, {500}); }, 2.5F}),
    [](const auto& row) { return std::string(row.param.name); });

// The dirty flag of each tree's output node tells which tree ran, because evaluating a node clears
// it. With CUDA the float tree is clean and the unsigned int tree untouched; without CUDA it is
// the other way round. The 16-bit tree stays dirty on both routes.
TEST(EvaluationDriver, Takes32BitCubesToTheFloatTreeWhenCudaIsUsed)
{
    const auto trees = halvex::test::trees_of(data_document(input("w", "wavelength", "500"), "<variable ref=\"w\"/>"));
    (void)trees->evaluate(cube_of<unsigned int>(1, 1, 1, {7}, {500}).get());
    const bool cuda = halvex::common::cudaUse(false);
    EXPECT_EQ(halvex::test::is_dirty(halvex::test::data_node(trees->tree_float())), !cuda);
    EXPECT_EQ(halvex::test::is_dirty(halvex::test::data_node(trees->tree_uint())), cuda);
    EXPECT_TRUE(halvex::test::is_dirty(halvex::test::data_node(trees->tree_ushort())));
}

struct FormatCase {
    const char* name;
    std::uint64_t columns;                 // of the second cube; the first is 2 x 1 x 3
    std::vector<std::uint32_t> first_nm;   // wavelengths of the first cube
    std::vector<std::uint32_t> second_nm;  // and of the second
    // Whether the second evaluation must count as a new format; the first one does in each row.
    bool changed;
};

class FormatMemory : public ::testing::TestWithParam<FormatCase> {};

// The same tree sees two cubes, and the decision is observed twice: by whether the output node
// still holds the same value object, and by the debug line logged for a new format.
TEST_P(FormatMemory, TellsTheNodesWhetherTheFormatChanged)
{
    const FormatCase& row = GetParam();
    const auto trees = halvex::test::trees_of(data_document(input("w", "wavelength", "600"), "<variable ref=\"w\"/>"));
    const auto& tree = trees->tree_float();
    const halvex::test::scoped_recording_sink sink;
    (void)tree.evaluate(cube_of<float>(2, 1, 3, {1, 2, 3, 4, 5, 6}, row.first_nm).get());
    const auto first = halvex::test::value_of(halvex::test::data_node(tree));
    // Ones differ from what the first cube holds at 600 nm (2 and 5), so a slice that is kept but
    // not refilled would show in the record.
    const std::vector<float> values(row.columns * 3, 1.0F);
    const auto records = tree.evaluate(cube_of<float>(row.columns, 1, 3, values, row.second_nm).get());
    // The slice of a variable is made anew only on a change.
    EXPECT_EQ(halvex::test::value_of(halvex::test::data_node(tree)) != first, row.changed);
    std::vector<std::string> lines;
    for (const auto& text : halvex::test::texts_at(sink, halvex::common::level::debug)) {
        // Other debug texts may be recorded too, so only the format lines are compared.
        if (text.rfind("newhalvex::userplugin format!: ", 0) == 0) {
            lines.push_back(text);
        }
    }
    std::vector<std::string> expected = {"newhalvex::userplugin format!: 2/1/3"};
    if (row.changed) {
        expected.push_back("newhalvex::userplugin format!: " + std::to_string(row.columns) + "/1/3");
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(halvex::test::only_record(records), std::vector<float>(row.columns, 1.0F));
}

// Equal extents are not enough: moving one wavelength from 600 to 610 counts as a change, although
// the logged extents stay 2/1/3. Missing wavelengths are treated unevenly: a cube without them
// after one that had them keeps the format, but two such cubes in a row count as changed.
INSTANTIATE_TEST_SUITE_P(Formats, FormatMemory,
                         ::testing::Values(FormatCase{"same", 2, {500, 600, 700}, {500, 600, 700}, false},
                                           FormatCase{
                                               "one_wavelength_different", 2, {500, 600, 700}, {500, 610, 700}, true},
                                           FormatCase{"other_columns", 3, {500, 600, 700}, {500, 600, 700}, true},
                                           FormatCase{"second_without_wavelengths", 2, {500, 600, 700}, {}, false},
                                           FormatCase{"none", 2, {}, {}, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two pixels of 16 channels holding 100 x (channel + 1) + pixel, 10 nm apart: each node reads few of them, so the
// host route converts only those. Every node must still see the values of all it reads.
std::vector<unsigned short> sixteen_channels()
{
    // The channel runs fastest, so the 16 values of a pixel lie together. Channel 3 holds 100 x 4
    // + p, which is 400 for the first pixel and 401 for the second; the pixel digit shows when
    // pixels are mixed up.
    std::vector<unsigned short> values;
    for (unsigned short p = 0; p < 2; ++p) {
        for (unsigned short c = 0; c < 16; ++c) {
            values.push_back(static_cast<unsigned short>(100 * (c + 1) + p));
        }
    }
    return values;
}

std::vector<std::uint32_t> sixteen_wavelengths(std::uint32_t first_nm)
{
    // Starting at 400, 430 nm is channel 3 and 500 nm is channel 10; starting at 380 they are
    // channels 5 and 12. The values stay where they are, so a variable at 430 nm goes from 400 to
    // 600.
    std::vector<std::uint32_t> wavelengths;
    for (std::uint32_t c = 0; c < 16; ++c) {
        wavelengths.push_back(first_nm + 10 * c);
    }
    return wavelengths;
}

struct ChannelsCase {
    const char* name;
    std::string calculation;
    std::vector<float> expected;  // first channel at 400 nm
    std::vector<float> moved;     // the same values with the first channel at 380 nm
};

class ChannelsRead : public ::testing::TestWithParam<ChannelsCase> {};

// One plug-in takes all three evaluations, so what it remembers is under test as well. The inputs
// are declared for each row, though a row names only some of them.
TEST_P(ChannelsRead, ReachTheNodesConverted)
{
    const std::string inputs = input("w430", "wavelength", "430") + input("w500", "wavelength", "500") +
                               input("lo", "wavelength", "420") + input("hi", "wavelength", "440") +
                               input("s", "scalar", "2") + R"(<evaluate id="block"><variable ref="w500"/></evaluate>)";
    const Userplugin<unsigned char> plugin(data_document(inputs, GetParam().calculation));
    const auto cube = cube_of<unsigned short>(2, 1, 16, sixteen_channels(), sixteen_wavelengths(400));
    EXPECT_EQ(halvex::test::only_record(plugin.evaluate(cube.get())), GetParam().expected);
    // Repeated on the same cube: with the format unchanged, the channels needed must still be
    // there.
    EXPECT_EQ(halvex::test::only_record(plugin.evaluate(cube.get())), GetParam().expected);
    // The same extents at other wavelengths: other channels are read through the same buffer.
    const auto moved = cube_of<unsigned short>(2, 1, 16, sixteen_channels(), sixteen_wavelengths(380));
    // A choice of channels left over from the first cube would give the old values, or ones never
    // converted for this cube.
    EXPECT_EQ(halvex::test::only_record(plugin.evaluate(moved.get())), GetParam().moved);
}

// The window from 420 to 440 nm covers channels 2 to 4: 300 + 400 + 500 = 1200, and 500 + 600 +
// 700 = 1800 once moved. With an operand the range gives 400, not the window's maximum of 500, so
// it works on the operand. The difference stays 700 because both channels move by two. The
// threshold of 400.5 turns 400 into 0 and keeps 401. The count gives one number for the whole
// image: one pixel equals 401 at first, none after the move.
INSTANTIATE_TEST_SUITE_P(
    Nodes, ChannelsRead,
    ::testing::Values(
        ChannelsCase{"variable", R"(<variable ref="w430"/>)", {400, 401}, {600, 601}},
        ChannelsCase{"block", R"(<variable ref="block"/>)", {1100, 1101}, {1300, 1301}},
        ChannelsCase{"operator",
                     R"(<operator type="subtract"><variable ref="block"/><variable ref="w430"/></operator>)",
                     {700, 700},
                     {700, 700}},
        ChannelsCase{"scalar_operand",
                     R"(<operator type="multiply"><variable ref="w430"/><variable ref="s"/></operator>)",
                     {800, 802},
                     {1200, 1202}},
        ChannelsCase{"threshold",
                     R"(<threshold threshold="400.5" defaultto="0"><variable ref="w430"/></threshold>)",
                     {0, 401},
                     {600, 601}},
        ChannelsCase{"range_window", R"(<range ref_min="lo" ref_max="hi" method="sum"/>)", {1200, 1203}, {1800, 1803}},
        ChannelsCase{"range_operand",
                     R"(<range ref_min="lo" ref_max="hi" method="max"><variable ref="w430"/></range>)",
                     {400, 401},
                     {600, 601}},
        ChannelsCase{"count", R"(<count target="401"><variable ref="w430"/></count>)", {1}, {0}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(EvaluationDriver, ConvertsTheChannelsReadOfAnEightBitCubeTimesSixteen)
{
    // Channel 3, at 430 nm, holds 255 and the others their own index, so a wrong channel would
    // give 240 at most instead of 4080.
    std::vector<unsigned char> values;
    for (unsigned char c = 0; c < 16; ++c) {
        values.push_back(static_cast<unsigned char>(c == 3 ? 255 : c));
    }
    const auto cube = cube_of<unsigned char>(1, 1, 16, values, sixteen_wavelengths(400));
    const Userplugin<unsigned char> plugin(
        data_document(input("w430", "wavelength", "430"), R"(<variable ref="w430"/>)"));
    EXPECT_EQ(halvex::test::only_record(plugin.evaluate(cube.get())), std::vector<float>({4080}));
}

// The constant yields a single value although the cube has two, so each record has its own
// extents. The second output leaves out `show`, which then counts as true.
TEST(EvaluationDriver, GivesDataRecordsInDocumentOrderWithTheirAttributes)
{
    const Userplugin<unsigned char> plugin(
        halvex::test::plugin_document("<output_data id=\"first\" show=\"false\"><value>1</value></output_data>"
                                      "<output_data id=\"second\"><cube/></output_data>"));
    const auto records = plugin.evaluate(cube_of<float>(1, 1, 2, {5, 6}, {500, 600}).get());
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].id, "first");
    EXPECT_EQ(records[0].kind, halvex::userplugin::output_data);
    EXPECT_FALSE(records[0].show);
    EXPECT_EQ(halvex::test::values_of(*records[0].data), std::vector<float>({1}));
    EXPECT_EQ(records[1].id, "second");
    EXPECT_TRUE(records[1].show);
    EXPECT_EQ(halvex::test::values_of(*records[1].data), std::vector<float>({5, 6}));
}

// Both cubes have the same format, so the operator has no reason to make a new buffer. The first
// record is read only after the second evaluation; if it shared that buffer it would hold 11 and
// 21.
TEST(EvaluationDriver, RecordsAreHostCopiesThatLaterEvaluationsLeaveAlone)
{
    const Userplugin<unsigned char> plugin(
        data_document("", "<operator type=\"add\"><cube/><value>1</value></operator>"));
    const auto first = plugin.evaluate(cube_of<float>(2, 1, 1, {1, 2}, {500}).get());
    const auto second = plugin.evaluate(cube_of<float>(2, 1, 1, {10, 20}, {500}).get());
    EXPECT_EQ(halvex::test::only_record(first), std::vector<float>({2, 3}));
    EXPECT_EQ(halvex::test::only_record(second), std::vector<float>({11, 21}));
    EXPECT_EQ(first.front().data->getMemoryType(), halvex::data::Host);
}

// The tree is called directly because the plug-in would refuse the double cube before any node
// ran. Had the failed format been remembered, the next cube of 2/1/1 would pass as unchanged and
// the operator would rely on a buffer it never made.
TEST(EvaluationDriver, AFailedEvaluationMakesTheNextOneOfTheSameFormatRebuild)
{
    const auto trees = halvex::test::trees_of(
        data_document("", "<operator type=\"add\"><cube/><value>1</value></operator>"));
    const auto& tree = trees->tree_float();
    const halvex::test::scoped_recording_sink sink;
    // The wrap of the cube refuses double data: the operator never gets to make its buffer.
    EXPECT_THROW((void)tree.evaluate(cube_of<double>(2, 1, 1, {1, 2}, {500}).get()),
                 halvex::common::exception_cast_error);
    const auto records = tree.evaluate(cube_of<float>(2, 1, 1, {1, 2}, {500}).get());
    EXPECT_EQ(halvex::test::only_record(records), std::vector<float>({2, 3}));
    // The second evaluation counted as changed: the failure left nothing remembered.
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    // Two lines mean that the failed evaluation logged its format too, before the node threw; the
    // sink therefore has to exist before the first call.
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "newhalvex::userplugin format!: 2/1/1"), 2);
}

TEST(ExpressionDataCopy, IsAnEqualHostBufferSharingTheWavelengthList)
{
    const std::uint64_t dims[3] = {2, 1, 2};
    halvex::userplugin::ExpressionData<float> value(dims, false);
    value.set_wavelengths({500, 600});
    const std::vector<float> values = {1.5F, -2.0F, 3.25F, 4.0F};
    std::copy(values.begin(), values.end(), static_cast<float*>(value.buffer()->memory()->get_mutable()));
    // With CUDA the source is not in plain host memory, so the copy has to change the memory type
    // as well as duplicate the values.
    EXPECT_EQ(value.buffer()->getMemoryType(),
              halvex::common::cudaUse(false) ? halvex::data::CudaOptimized : halvex::data::Host);
    const auto copy = value.copy();
    EXPECT_EQ(copy->get_gendata()->getMemoryType(), halvex::data::Host);
    EXPECT_NE(copy->get_gendata(), value.get_gendata());
    EXPECT_EQ(halvex::test::values_of(*copy), values);
    // Addresses are compared, not contents: the list must be the same object, while the value
    // buffers must be separate.
    EXPECT_EQ(&copy->get_wavelengths(), &value.get_wavelengths());
    EXPECT_TRUE(*copy == value);
}

// Passing false for an unchanged format makes no difference to this node, unlike a variable, which
// keeps its slice. Both results point at the cube's own data, so they show whatever the cube
// holds.
TEST(CubeNode, WrapsTheCubeAnewOnEveryCallWithoutCopyingIt)
{
    const auto trees = halvex::test::trees_of(cube_output);
    const auto& node = halvex::test::data_node(trees->tree_float());
    const auto cube = cube_of<float>(1, 1, 2, {1, 2}, {500, 600}, true);
    const auto first = node.evaluate(cube.get(), true);
    const auto second = node.evaluate(cube.get(), false);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->get_gendata(), cube->data());
    EXPECT_EQ(second->get_gendata(), cube->data());
    EXPECT_EQ(first->get_wavelengths(), std::vector<unsigned int>({500, 600}));
    // Read-only float data is copied; other element types are refused.
    const auto frozen = cube_of<float>(1, 1, 2, {1, 2}, {500, 600});
    EXPECT_NE(node.evaluate(frozen.get(), true)->get_gendata(), frozen->data());
    // The node does not convert: 16-bit cubes reach the float tree only because the plug-in
    // converts them beforehand.
    halvex::test::expect_refusal<halvex::common::exception_cast_error>(
        [&] { (void)node.evaluate(cube_of<unsigned short>(1, 1, 1, {1}, {500}).get(), true); },
        "Unsupported data type for user-plugin!");
}
}  // namespace
