// Documents whose nodes or displays cannot be built: the exception and message of each, and what was built
// before the failure.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/test/recording_sink.hpp>

#include "plugin_documents.hpp"
#include "tree_documents.hpp"

namespace construction_errors_test {
namespace {
using halvex::common::level;
using halvex::test::data_document;
using halvex::test::image_document;
using halvex::test::input;
using halvex::test::load_outcome;

// A document that must fail to build, with the outcome it must give. The three suites below share
// this type: calculation nodes, the correlator's attributes and the displays.
struct RefusedNode {
    const char* name;
    std::string document;
    // Holds the kind of the exception and its message; both are compared.
    load_outcome expected;
};

class NodeRefused : public ::testing::TestWithParam<RefusedNode> {};

// The whole message is compared, so a row also tells which check refused the document, not just
// that it was refused. Rewording a message in the library breaks its rows here.
TEST_P(NodeRefused, WithItsMessage)
{
    EXPECT_EQ(halvex::test::build(GetParam().document), GetParam().expected);
}

// The first field is the kind of the exception, the same for all refusals in these tests; the
// second is its message.
load_outcome xml_error(const std::string& message)
{
    return {"xml error exception", message};
}

// The general message shared by many rows. Some range rows expect a text that differs from it in
// little more than "plugin" without the hyphen, so the two must not be merged.
const load_outcome invalid_data = xml_error("Error while parsing user plug-in, invalid XML data.");

// Builds the message for an attribute that names an input of the wrong type: linked("Select",
// "threshold", "scalar") gives "Error while parsing user plug-in Select, input linked to
// 'threshold' must be of type 'scalar'." Several rows expect the same text when the attribute
// names no input at all.
std::string linked(const std::string& node, const std::string& attribute, const std::string& type)
{
    return "Error while parsing user plug-in " + node + ", input linked to '" + attribute + "' must be of type '" +
           type + "'.";
}

// Every kind of input a node may name, and an evaluate block.
const std::string inputs = input("w", "wavelength", "500") + input("w2", "wavelength", "600") +
                           input("s", "scalar", "0.1") + input("sp", "spectrum", "1;2") +
                           input("c", "color", "#FF0000") + "<evaluate id=\"blk\"><Eu/></evaluate>";

// A correlation whose attributes are the valid set with `changes` applied; an empty value removes the attribute.
std::string correlation(const std::map<std::string, std::string>& changes)
{
    // The starting set passes the checks on its own: the bounds run from w at 500 to w2 at 600,
    // and each other reference names an input of the type its check asks for. A row with one
    // change therefore fails for that change alone.
    std::map<std::string, std::string> attributes = {
        {"method", "spectral_angle"}, {"min_result_size", "s"}, {"ref_min", "w"},     {"ref_max", "w2"},
        {"spectrum_ref", "sp"},       {"threshold_ref", "s"},   {"match_label", "1"}, {"nomatch_label", "0"}};
    // A change replaces the entry of the same name. A misspelt name would add a new attribute and
    // leave the valid one in place, so the row would no longer test what it says.
    for (const auto& [name, value] : changes) {
        attributes[name] = value;
    }
    std::string element = "<correlation";
    // The map yields the attributes in alphabetical order, not in the order written above. The
    // order in which faults are reported thus comes from the checks and not from the document.
    for (const auto& [name, value] : attributes) {
        // Leaving the attribute out is how the rows for a missing attribute are made; as a result
        // this helper cannot write an attribute that is present but empty.
        if (!value.empty()) {
            element += " " + name + "=\"" + value + "\"";
        }
    }
    // The element gets no operand. The rows that expect a message about an attribute thereby show
    // that the attributes are checked before an operand is needed.
    return data_document(inputs, element + "/>");
}

// Works as correlation does, starting from a valid set of three wavelength pairs and a scalar, but
// an empty value here is written as an empty attribute and does not remove it.
std::string fast_rgb(const std::map<std::string, std::string>& changes)
{
    std::map<std::string, std::string> attributes = {{"red_min", "w"},      {"red_max", "w2"}, {"green_min", "w"},
                                                     {"green_max", "w2"},   {"blue_min", "w"}, {"blue_max", "w2"},
                                                     {"normalization", "s"}};
    for (const auto& [name, value] : changes) {
        attributes[name] = value;
    }
    std::string element = "<fast_rgb";
    for (const auto& [name, value] : attributes) {
        element += " " + name + "=\"" + value + "\"";
    }
    // A display belongs in an image output, hence image_document where the correlation uses
    // data_document. Here too the element has no operand, so the attribute checks must come first.
    return image_document(inputs, element + "/>");
}

// An unknown reference does not give one message everywhere: "none" gives the general text for a
// variable and for ref_max of a range, but the wrong-type text for fastmono. In the select rows
// the threshold "1" is read as a reference only where an input with the id "1" is declared, so the
// row with that wavelength fails on its type, while the rows with two or four operands get as far
// as the operand count. The "5" in threshold_of_none is text and does not count as an operand.
INSTANTIATE_TEST_SUITE_P(
    Calculations, NodeRefused,
    ::testing::Values(
        RefusedNode{"variable_of_a_colour", data_document(inputs, "<variable ref=\"c\"/>"),
                    xml_error("Error while parsing user plug-in, operator 'Variable', invalid data type.")},
        RefusedNode{"variable_of_nothing", data_document(inputs, "<variable ref=\"none\"/>"), invalid_data},
        RefusedNode{"variable_without_ref", data_document(inputs, "<variable/>"), invalid_data},
        RefusedNode{"operator_in_capitals", data_document("", "<operator type=\"Add\"><Eu/><Eu/></operator>"),
                    xml_error("Error while parsing user plug-in, invalid XML data for operator.")},
        RefusedNode{"operator_without_type", data_document("", "<operator><Eu/><Eu/></operator>"),
                    xml_error("Error while parsing user plug-in, invalid XML data for operator.")},
        RefusedNode{"operator_of_one_operand", data_document("", "<operator type=\"add\"><Eu/></operator>"),
                    invalid_data},
        RefusedNode{"accumulate_without_method", data_document("", "<accumulate><Eu/></accumulate>"),
                    xml_error("xml error exception")},
        RefusedNode{"accumulate_empty_method", data_document("", "<accumulate method=\"\"><Eu/></accumulate>"),
                    xml_error("Error while parsing user plug-in, cannot determine 'accumulation_type', invalid XML "
                              "data.")},
        RefusedNode{"range_subset", data_document(inputs, "<range ref_min=\"w\" ref_max=\"w2\" method=\"subset\"/>"),
                    invalid_data},
        RefusedNode{"range_method_in_capitals",
                    data_document(inputs, "<range ref_min=\"w\" ref_max=\"w2\" method=\"Average\"/>"), invalid_data},
        RefusedNode{"range_bounds_600_500", data_document(inputs, "<range ref_min=\"w2\" ref_max=\"w\"/>"),
                    xml_error("min > max")},
        RefusedNode{"range_min_of_a_block", data_document(inputs, "<range ref_min=\"blk\" ref_max=\"w\"/>"),
                    xml_error("Error while parsing user plugin, invalid XML data.")},
        RefusedNode{"range_min_of_a_scalar", data_document(inputs, "<range ref_min=\"s\" ref_max=\"w\"/>"),
                    xml_error("Error while parsing user plugin, invalid XML data.")},
        RefusedNode{"range_max_of_nothing", data_document(inputs, "<range ref_min=\"w\" ref_max=\"none\"/>"),
                    invalid_data},
        RefusedNode{"count_without_target", data_document("", "<count><classifier/></count>"), invalid_data},
        RefusedNode{"threshold_without_threshold", data_document("", "<threshold><Eu/></threshold>"),
                    xml_error("Error while parsing user plug-in, operator Threshold, invalid XML data.")},
        RefusedNode{"threshold_of_two", data_document("", "<threshold threshold=\"1\"><Eu/><Eu/></threshold>"),
                    xml_error("Error while parsing user plug-in, operator Threshold, invalid XML data.")},
        RefusedNode{"threshold_of_none", data_document("", "<threshold threshold=\"1\">5</threshold>"),
                    xml_error("Error while parsing user plug-in, operator Threshold, invalid XML data.")},
        RefusedNode{"select_without_threshold", data_document("", "<select><Eu/><Eu/><Eu/></select>"),
                    xml_error("Operand 'Select' is missing attribute 'threshold'!")},
        RefusedNode{"select_of_a_wavelength",
                    data_document(input("1", "wavelength", "500"), "<select threshold=\"1\"><Eu/><Eu/><Eu/></select>"),
                    xml_error(linked("Select", "threshold", "scalar"))},
        RefusedNode{"select_of_two", data_document("", "<select threshold=\"1\"><Eu/><Eu/></select>"),
                    xml_error("Operator Select has wrong number of sub operands!")},
        RefusedNode{"select_of_four", data_document("", "<select threshold=\"1\"><Eu/><Eu/><Eu/><Eu/></select>"),
                    xml_error("Operator Select has wrong number of sub operands!")},
        RefusedNode{"fastmono_min_of_a_scalar",
                    data_document(inputs, "<fastmono wl_min=\"s\" wl_max=\"w\" normalize=\"s\"/>"),
                    xml_error(linked("FastMono", "wl_min", "wavelength"))},
        RefusedNode{"fastmono_max_of_nothing",
                    data_document(inputs, "<fastmono wl_min=\"w\" wl_max=\"none\" normalize=\"s\"/>"),
                    xml_error(linked("FastMono", "wl_max", "wavelength"))},
        RefusedNode{"fastmono_normalize_of_a_wavelength",
                    data_document(inputs, "<fastmono wl_min=\"w\" wl_max=\"w\" normalize=\"w\"/>"),
                    xml_error(linked("FastMono", "normalize", "scalar"))}),
    [](const auto& row) { return std::string(row.param.name); });

// The correlator's checks, each failing alone, in the order the constructor makes them.
INSTANTIATE_TEST_SUITE_P(
    Correlator, NodeRefused,
    ::testing::Values(
        RefusedNode{"1_method_missing", correlation({{"method", ""}}),
                    xml_error("Error while parsing user plug-in Correlator, missing attribute 'method'.")},
        RefusedNode{"2_method_unknown", correlation({{"method", "cosine"}}),
                    xml_error("Error while parsing user plug-in Correlator, attribute 'method' has unknown value!\n"
                              "Must be any of: 'spectral_angle', 'pearson', 'euclidean'.")},
        RefusedNode{"3_min_result_size_of_a_wavelength", correlation({{"min_result_size", "w"}}),
                    xml_error(linked("Correlator", "min_result_size", "scalar"))},
        RefusedNode{"4_ref_min_of_a_block", correlation({{"ref_min", "blk"}}),
                    xml_error(linked("Correlator", "ref_min", "wavelength"))},
        RefusedNode{"5_ref_max_of_nothing", correlation({{"ref_max", "none"}}),
                    xml_error(linked("Correlator", "ref_max", "wavelength"))},
        RefusedNode{"6_spectrum_ref_missing", correlation({{"spectrum_ref", ""}}),
                    xml_error("Error while parsing user plug-in Correlator, missing attribute 'spectrum_ref'.")},
        RefusedNode{"7_spectrum_ref_of_a_scalar", correlation({{"spectrum_ref", "s"}}),
                    xml_error(linked("Correlator", "spectrum_ref", "spectrum"))},
        RefusedNode{"8_threshold_ref_missing", correlation({{"threshold_ref", ""}}),
                    xml_error("Error while parsing user plug-in Correlator, missing attribute 'threshold_ref'.")},
        RefusedNode{"9_threshold_ref_of_a_block", correlation({{"threshold_ref", "blk"}}),
                    xml_error(linked("Correlator", "threshold_ref", "scalar"))},
        RefusedNode{"10_match_label_missing", correlation({{"match_label", ""}}),
                    xml_error("Error while parsing user plug-in Correlator, missing attribute 'match_label'.")},
        RefusedNode{"11_nomatch_label_missing", correlation({{"nomatch_label", ""}}),
                    xml_error("Error while parsing user plug-in Correlator, missing attribute 'nomatch_label'.")},
        RefusedNode{"method_and_spectrum_ref_missing", correlation({{"method", ""}, {"spectrum_ref", ""}}),
                    xml_error("Error while parsing user plug-in Correlator, missing attribute 'method'.")},
        RefusedNode{"spectrum_ref_of_nothing", correlation({{"spectrum_ref", "none"}}), invalid_data}),
    [](const auto& row) { return std::string(row.param.name); });

// The last row has three faults at once and expects the one in red_max. In the written document
// blue_min and normalization come before it, since the attributes are sorted by name, so the
// report follows the order of the checks. In the RGB row R and B are complete, which leaves the
// empty G as the sole fault.
INSTANTIATE_TEST_SUITE_P(
    Displays, NodeRefused,
    ::testing::Values(RefusedNode{"labeled_without_calculation", image_document("", "<labeled/>"), invalid_data},
                      RefusedNode{"rgb_channel_without_calculation", image_document("", "<R><Eu/></R><G/><B><Eu/></B>"),
                                  invalid_data},
                      RefusedNode{"fast_rgb_red_min_of_a_scalar", fast_rgb({{"red_min", "s"}}),
                                  xml_error(linked("FastRGB", "red_min", "wavelength"))},
                      RefusedNode{"fast_rgb_green_max_of_a_block", fast_rgb({{"green_max", "blk"}}),
                                  xml_error(linked("FastRGB", "green_max", "wavelength"))},
                      RefusedNode{"fast_rgb_blue_max_of_nothing", fast_rgb({{"blue_max", "none"}}),
                                  xml_error(linked("FastRGB", "blue_max", "wavelength"))},
                      RefusedNode{"fast_rgb_normalization_of_a_wavelength", fast_rgb({{"normalization", "w"}}),
                                  xml_error(linked("FastRGB", "normalization", "scalar"))},
                      RefusedNode{"fast_rgb_first_faulty_reported",
                                  fast_rgb({{"normalization", "w"}, {"blue_min", "s"}, {"red_max", "sp"}}),
                                  xml_error(linked("FastRGB", "red_max", "wavelength"))}),
    [](const auto& row) { return std::string(row.param.name); });

// Each operand logs a data-loss warning when it is built, and a classifier two warnings: the warnings show how
// many operands were built before the count was found wrong.
TEST(Select, BuildsUpToThreeOperandsBeforeRefusingTheirCount)
{
    // The largest float is about 3.4e38, so 1e39 fits a double but not a float, and each variable
    // node that refers to it logs the warning.
    const std::string big = input("big", "scalar", "1e39");
    const std::string loss = "Possible data loss in variable big.";
    // Two operands give two warnings. With four children the three variables give three, and the
    // classifier in fourth place would add two more, for five, if it were built before the count
    // was refused.
    for (const auto& [children, built] : std::vector<std::pair<std::string, int>>{
             {"<variable ref=\"big\"/><variable ref=\"big\"/>", 2},
             {"<variable ref=\"big\"/><variable ref=\"big\"/><variable ref=\"big\"/><classifier/>", 3}}) {
        // Made anew for each row, so that the warnings of the first document are not counted again
        // with the second.
        const halvex::test::scoped_recording_sink sink;
        EXPECT_EQ(halvex::test::build(data_document(big, "<select threshold=\"1\">" + children + "</select>")),
                  xml_error("Operator Select has wrong number of sub operands!"));
        // The vector holds the given number of copies of the one warning. Comparing the whole list
        // also rules out a warning of another text, such as those of the classifier.
        EXPECT_EQ(halvex::test::plugin_warnings(sink), std::vector<std::string>(built, loss)) << children;
    }
}

// The attributes are all valid here, so the failure can come only from the script child. The
// settings line must be in the log although the display is never finished.
TEST(FastRGBDisplay, LogsItsSettingsBeforeItsOperandFails)
{
    // Must exist before the build, because the line is logged while the constructor runs and the
    // exception follows.
    const halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(halvex::test::build(image_document(
                  input("lo", "wavelength", "400") + input("hi", "wavelength", "700") + input("n", "scalar", "1"),
                  "<fast_rgb red_min=\"lo\" red_max=\"hi\" green_min=\"lo\" green_max=\"hi\" blue_min=\"lo\" "
                  "blue_max=\"hi\" normalization=\"n\"><script/></fast_rgb>")),
              invalid_data);
    const auto lines = halvex::test::texts_at(sink, level::debug);
    // Searches for the line among the debug lines instead of comparing the whole list, so other
    // debug output does not disturb the test. The wavelengths are expected without decimals, as
    // 400 and 700.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "FastRGB initialized as: FastRGBDisplay (RED[400 - 700], GREEN[400 - 700], BLUE[400 - 700])"),
              lines.end());
}
}  // namespace
}  // namespace construction_errors_test
