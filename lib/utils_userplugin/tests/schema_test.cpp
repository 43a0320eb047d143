// The embedded user plug-in schema: which documents it accepts.
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/embedded_schemas.hpp>

#include "plugin_documents.hpp"
#include "plugin_validator.hpp"

namespace schema_test {
namespace {
using halvex::test::plugin_document;

// Runs a table of small plug-in documents through the schema check and compares each verdict with
// the one its row expects. String helpers wrap a calculation, a colour channel or a whole body, so
// a row's text shows little more than the feature it probes. Several rows come in pairs just
// inside and just outside a limit, so that loosening or tightening the rule flips one of them. A
// separate test reads the embedded schema text itself and ties its target namespace to the URI
// used by the namespace rows.
struct SchemaCase {
    // Becomes the last part of the test's name, so GoogleTest needs it to be unique in the table
    // and made of letters, digits and underscores.
    const char* name;
    // The whole XML text, root element included; it is printed when the verdict differs.
    std::string document;
    // The verdict of the schema alone: no tree is built from the document here, so a true says
    // nothing about the node constructors.
    bool valid;
};

// Attributes passed in replace the default id, they do not add to it. The row with onload
// therefore has an output without an id, and the row that clashes with input "a" can give the
// output that same id.
std::string data_output(const std::string& calculation, const std::string& attributes = "id=\"out\"")
{
    return "<output_data " + attributes + ">" + calculation + "</output_data>";
}

// Writes the root by hand so that a row controls its namespace: empty root_attributes leave the
// elements in no namespace, which must be refused, while the xmlns constant below gives the
// accepted form. The configuration's own attributes are valid, so they do not decide the verdict.
std::string with_root(const std::string& root_attributes, const std::string& body)
{
    return "<userplugin " + root_attributes +
           "><configuration name=\"t\" plugin_version=\"1\" required_engine_version=\"3.2.0\">" + body +
           "</configuration></userplugin>";
}

// The name serves for the opening and the closing tag, so "R" wraps the constant 1 in an R
// element. The rows join these in differing orders: R, G, B is accepted, G before R or a missing B
// is not.
std::string channel(const char* name)
{
    return std::string("<") + name + "><value>1</value></" + name + ">";
}

// A select with that many constant operands, numbered from 0: select_with(3) holds the values 0, 1
// and 2. The rows use 2 to 5 operands, which encloses the accepted counts 3 and 4 from both sides.
std::string select_with(int children)
{
    std::string body;
    for (int i = 0; i < children; ++i) {
        body += "<value>" + std::to_string(i) + "</value>";
    }
    return data_output("<select threshold=\"0.5\">" + body + "</select>");
}

// Targets for threshold_ref and spectrum_ref in the correlation row. With both of them resolved,
// ref_min is the one reference left dangling, so the refusal can be put down to it.
const std::string scalar_inputs = "<input id=\"limit\" type=\"scalar\">0.1</input>"
                                  "<input id=\"spectrum\" type=\"spectrum\">1;2;3</input>";
// Asked of the library and not spelt out, so the rows that use it follow the URI if it changes.
const std::string xmlns = "xmlns=\"" + halvex::common::userplugin_namespace_uri() + "\"";

class UserpluginSchema : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(UserpluginSchema, AcceptsExactlyTheValidDocuments)
{
    const auto document = halvex::test::parsed(GetParam().document);
    // The first child has to be the root element even when a byte order mark, an XML declaration
    // and white space precede it, as one row checks.
    EXPECT_EQ(halvex::userplugin::complies_with_schema(document->first_child()), GetParam().valid)
        << GetParam().document;
}

// Boundary rows count characters: "a.b+c_1" has 7, so 13 more make the accepted name of 20 and 14
// more the refused 21; "3.2." plus nine zeros makes the refused version of 13. Inputs, evaluate
// blocks and outputs share one set of ids, so a clash between two kinds is refused like one
// between two inputs. A variable naming nothing is refused but one without a ref passes, and a
// dangling ref_colormap is refused on the legacy gray while the one inside output_image passes.
INSTANTIATE_TEST_SUITE_P(
    Documents, UserpluginSchema,
    ::testing::Values(
        SchemaCase{"minimal", plugin_document(data_output("<value>2</value>")), true},
        SchemaCase{"no_namespace", with_root("", data_output("<value>2</value>")), false},
        SchemaCase{"other_namespace", with_root("xmlns=\"http://www.vurex.example/other.xsd\"", data_output("<cube/>")),
                   false},
        SchemaCase{"prefixed_elements",
                   "<up:userplugin xmlns:up=\"" + halvex::common::userplugin_namespace_uri() +
                       "\"><up:configuration name=\"t\" plugin_version=\"1\" required_engine_version=\"3.2.0\">"
                       "<up:output_data><up:cube/></up:output_data></up:configuration></up:userplugin>",
                   true},
        SchemaCase{"byte_order_mark_and_plain_declaration",
                   "\xEF\xBB\xBF<?xml version=\"1.0\" ?>\n\t" + with_root(xmlns, data_output("<cube/>")), true},
        SchemaCase{"legacy_rgb", plugin_document(channel("R") + channel("G") + channel("B")), true},
        SchemaCase{"g_before_r", plugin_document(channel("G") + channel("R") + channel("B")), false},
        SchemaCase{"r_and_g_without_b", plugin_document(channel("R") + channel("G")), false},
        SchemaCase{"current_and_legacy_form",
                   plugin_document("<output_image><gray><cube/></gray></output_image><gray><cube/></gray>"), false},
        SchemaCase{"no_output", plugin_document("<input id=\"a\" type=\"scalar\">1</input>"), false},
        SchemaCase{"image_data_image",
                   plugin_document("<output_image id=\"a\"><gray><cube/></gray></output_image>" +
                                   data_output("<cube/>", "id=\"b\"") +
                                   "<output_image><gray><cube/></gray></output_image>"),
                   true},
        SchemaCase{
            "duplicate_input_id",
            plugin_document("<input id=\"a\" type=\"scalar\">1</input><input id=\"a\" type=\"scalar\">2</input>" +
                            data_output("<cube/>")),
            false},
        SchemaCase{"evaluate_with_an_input_id",
                   plugin_document("<input id=\"a\" type=\"scalar\">1</input><evaluate id=\"a\"><cube/></evaluate>" +
                                   data_output("<cube/>")),
                   false},
        SchemaCase{"output_with_an_input_id",
                   plugin_document("<input id=\"a\" type=\"scalar\">1</input>" + data_output("<cube/>", "id=\"a\"")),
                   false},
        SchemaCase{"dangling_variable_ref", plugin_document(data_output("<variable ref=\"nothing\"/>")), false},
        SchemaCase{"variable_without_ref", plugin_document(data_output("<variable/>")), true},
        SchemaCase{
            "dangling_correlation_ref_min",
            plugin_document(scalar_inputs +
                            data_output("<correlation match_label=\"1\" nomatch_label=\"0\" threshold_ref=\"limit\""
                                        " spectrum_ref=\"spectrum\" method=\"pearson\" ref_min=\"nothing\"/>")),
            false},
        SchemaCase{"dangling_ref_colormap_in_output_image",
                   plugin_document("<output_image><gray ref_colormap=\"nothing\"><cube/></gray></output_image>"), true},
        SchemaCase{"dangling_ref_colormap_on_legacy_gray",
                   plugin_document("<gray ref_colormap=\"nothing\"><cube/></gray>"), false},
        SchemaCase{"operator_with_one_operand",
                   plugin_document(data_output("<operator type=\"add\"><cube/></operator>")), false},
        SchemaCase{"select_with_2", plugin_document(select_with(2)), false},
        SchemaCase{"select_with_3", plugin_document(select_with(3)), true},
        SchemaCase{"select_with_4", plugin_document(select_with(4)), true},
        SchemaCase{"select_with_5", plugin_document(select_with(5)), false},
        SchemaCase{"colour", plugin_document("<labeled><cube/><assign channel=\"1\" color=\"#800080\"/></labeled>"),
                   true},
        SchemaCase{"lower_case_colour",
                   plugin_document("<labeled><cube/><assign channel=\"1\" color=\"#80008a\"/></labeled>"), false},
        SchemaCase{"accumulate_method_in_other_case",
                   plugin_document(data_output("<accumulate method=\"Median\"><cube/></accumulate>")), false},
        SchemaCase{"range_subset", plugin_document(data_output("<range method=\"subset\"/>")), true},
        SchemaCase{"negative_exponent_value", plugin_document(data_output("<value>-1.5e-3</value>")), true},
        SchemaCase{"value_not_a_number", plugin_document(data_output("<value>abc</value>")), false},
        SchemaCase{"rangemax_with_a_child", plugin_document(data_output("<rangemax><cube/></rangemax>")), false},
        SchemaCase{"rangemax_with_an_attribute", plugin_document(data_output("<rangemax id=\"r\"/>")), false},
        SchemaCase{"version_of_two_parts", plugin_document(data_output("<cube/>"), "3.2"), true},
        SchemaCase{"version_of_four_parts", plugin_document(data_output("<cube/>"), "3.2.0.1"), false},
        SchemaCase{"version_of_13_characters", plugin_document(data_output("<cube/>"), "3.2.000000000"), false},
        SchemaCase{"name_of_20", plugin_document(data_output("<cube/>", "id=\"a.b+c_1" + std::string(13, 'x') + "\"")),
                   true},
        SchemaCase{"name_of_21", plugin_document(data_output("<cube/>", "id=\"a.b+c_1" + std::string(14, 'x') + "\"")),
                   false},
        SchemaCase{"name_starting_with_a_dot", plugin_document(data_output("<cube/>", "id=\".a\"")), false},
        SchemaCase{"name_with_a_hyphen", plugin_document(data_output("<cube/>", "id=\"a-b\"")), false},
        SchemaCase{"comment_of_4000",
                   plugin_document("<comment>" + std::string(4000, 'c') + "</comment>" + data_output("<cube/>")), true},
        SchemaCase{"comment_of_4001",
                   plugin_document("<comment>" + std::string(4001, 'c') + "</comment>" + data_output("<cube/>")),
                   false},
        SchemaCase{"author_of_31",
                   plugin_document(data_output("<cube/>"), "3.2.0", "plugin_author=\"" + std::string(31, 'a') + "\""),
                   false},
        SchemaCase{"empty_citation", plugin_document(data_output("<cube/>"), "3.2.0", "citation=\"\""), true},
        SchemaCase{"unknown_element", plugin_document(data_output("<script/>")), false},
        SchemaCase{"unknown_attribute", plugin_document(data_output("<cube/>", "onload=\"x\"")), false},
        SchemaCase{"classifier",
                   plugin_document(data_output("<classifier engine=\"perClass\"><op idx=\"1\"><variable/></op>"
                                               "<resource>model</resource></classifier>")),
                   true},
        SchemaCase{"fallback_of_the_viewer", halvex::test::fixture_document("fallback.xml"), true}),
    [](const auto& row) { return std::string(row.param.name); });

// Checks the bytes of the schema as embedded, which the document rows notice only through their
// verdicts.
TEST(UserpluginSchemaText, IsEmbeddedWithItsByteOrderMarkAndNamespace)
{
    // Built from pointer and length, not up to a terminating zero, so the checks below also cover
    // the length function.
    const std::string text(get_embedded_ressource__userplugin_xsd(), get_embedded_ressource__userplugin_xsd_len());
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // The schema and the library must name the same URI, or documents written with the library's
    // URI would not match the schema's elements.
    EXPECT_NE(text.find("targetNamespace=\"" + halvex::common::userplugin_namespace_uri() + "\""), std::string::npos);
    // A length that also counted a terminating zero, or cut the text short of its final line
    // break, would fail here.
    EXPECT_EQ(text.back(), '\n');
}
}  // namespace
}  // namespace schema_test
