// The colour table of the labeled display: colour texts, channel keys and colour references.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/recording_sink.hpp>

#include "labeled_display.hpp"
#include "outputs.hpp"
#include "plugin_documents.hpp"
#include "tree_documents.hpp"

namespace labeled_display_test {
namespace {
using halvex::test::image_document;
using halvex::test::input;
using Labeled = halvex::userplugin::LabeledDisplay<float, unsigned int, unsigned char>;
using Color = Labeled::color;
using Table = std::map<unsigned char, Color>;

// Builds a document with one labeled display per row and compares the colour table the display
// ends up with, and the warnings logged on the way, with the row's expectations. Each row's inputs
// and assign elements become the document text, which is built twice. The first build supplies the
// display whose table is compared; the second runs under a recording sink so that the warnings can
// be counted. The rows cover hexadecimal parsing, channel keys that wrap to a byte, and references
// that do not lead to a colour.
struct ColorCase {
    const char* name;
    std::string inputs;
    std::string assigns;
    Table colors;
    std::vector<std::string> warnings;
};

class LabelColors : public ::testing::TestWithParam<ColorCase> {};

TEST_P(LabelColors, AreReadFromTheAssignments)
{
    // The Eu child is the index expression the display labels; the row's assign elements follow it
    // in the same parent.
    const std::string document = image_document(GetParam().inputs,
                                                "<labeled><Eu/>" + GetParam().assigns + "</labeled>");
    // The first build is also the process's first use of settings, which logs warnings of its own.
    const auto trees = halvex::test::trees_of(document);
    // The reference casts throw std::bad_cast if the output or its display is of another class, so
    // such a change fails the test at once.
    const auto& output = dynamic_cast<const halvex::userplugin::Output_image<unsigned char, float, unsigned int>&>(
        *trees->tree_uint().outputs().at(0));
    // Whole maps are compared, so an extra channel fails a row just as a wrong colour does.
    EXPECT_EQ(dynamic_cast<const Labeled&>(output.display()).label_colors(), GetParam().colors);

    // The sink has to be created after the first build, or the settings warnings would be counted
    // as the row's own.
    const halvex::test::scoped_recording_sink sink;
    halvex::test::trees_of(document);
    std::vector<std::string> per_tree;
    // Building a document makes four trees and each reads the assignments again, so a row with one
    // warning expects that line four times.
    for (int tree = 0; tree < 4; ++tree) {
        per_tree.insert(per_tree.end(), GetParam().warnings.begin(), GetParam().warnings.end());
    }
    EXPECT_EQ(halvex::test::plugin_warnings(sink), per_tree);
}

// The text is joined without XML escaping, so values must not contain quotes, ampersands or angle
// brackets.
std::string assign(const std::string& channel, const std::string& attribute, const std::string& value)
{
    return "<assign channel=\"" + channel + "\" " + attribute + "=\"" + value + "\"/>";
}

const std::string not_a_color = "tried to assign non-color as color (labeled display)";

// Parsing drops the first character and reads hexadecimal digits up to the first other character:
// "#12ZZ" gives 0x12, so blue is 18, and "FF0000" loses its first F and gives 0x0F0000, so red is
// 15. The low 24 bits count, which turns 0x1FFFFFF into white. Keys are one byte: 258 - 256 = 2,
// so the later assignment replaces the colour of channel 2. A ref_color that fails leaves its
// channel out even when color is also given.
INSTANTIATE_TEST_SUITE_P(
    Assignments, LabelColors,
    ::testing::Values(
        ColorCase{"red", "", assign("1", "color", "#FF0000"), {{1, {255, 0, 0}}}, {}},
        ColorCase{"purple_and_teal",
                  "",
                  assign("1", "color", "#800080") + assign("2", "color", "#00FF80"),
                  {{1, {128, 0, 128}}, {2, {0, 255, 128}}},
                  {}},
        ColorCase{
            "referenced_input", input("c", "color", "#0000FF"), assign("4", "ref_color", "c"), {{4, {0, 0, 255}}}, {}},
        ColorCase{"trailing_junk", input("c", "color", "#12ZZ"), assign("1", "ref_color", "c"), {{1, {0, 0, 18}}}, {}},
        ColorCase{"without_hash", input("c", "color", "FF0000"), assign("1", "ref_color", "c"), {{1, {15, 0, 0}}}, {}},
        ColorCase{"hash_alone_is_black", input("c", "color", "#"), assign("1", "ref_color", "c"), {{1, {0, 0, 0}}}, {}},
        ColorCase{"empty_text_is_black", input("c", "color", ""), assign("1", "ref_color", "c"), {{1, {0, 0, 0}}}, {}},
        ColorCase{"channel_258_is_2",
                  "",
                  assign("2", "color", "#010203") + assign("258", "color", "#040506"),
                  {{2, {4, 5, 6}}},
                  {}},
        ColorCase{"later_assignment_wins",
                  "",
                  assign("9", "color", "#FFFFFF") + assign("9", "color", "#000001"),
                  {{9, {0, 0, 1}}},
                  {}},
        ColorCase{
            "reference_to_a_scalar", input("s", "scalar", "#FF0000"), assign("1", "ref_color", "s"), {}, {not_a_color}},
        ColorCase{"reference_to_nothing", "", assign("1", "ref_color", "none"), {}, {not_a_color}},
        ColorCase{"reference_wins_over_colour",
                  input("s", "scalar", "1"),
                  "<assign channel=\"1\" ref_color=\"s\" color=\"#FF0000\"/>" + assign("2", "color", "#00FF00"),
                  {{2, {0, 255, 0}}},
                  {not_a_color}},
        ColorCase{"neither_attribute", "", "<assign channel=\"1\"/>", {}, {}},
        ColorCase{"more_than_six_digits_wrap",
                  input("c", "color", "#1FFFFFF"),
                  assign("1", "ref_color", "c"),
                  {{1, {255, 255, 255}}},
                  {}}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
}  // namespace labeled_display_test
