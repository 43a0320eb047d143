/*
 * Exercises loading, printing, merging and describing XML trees. Files are written to a temporary
 * directory and loaded from there, while the tree tests parse short literals with a shared helper.
 * Merge results are compared as printed text, so the order of elements and attributes counts as
 * well as their content. Failures to load have to show up twice, as one logged line and as an
 * exception.
 */
#include <halvex/common/xml_document.hpp>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include <halvex/test/recording_sink.hpp>
#include <halvex/test/temp_directory.hpp>

namespace {
using halvex::common::exception_xml_error;
namespace px = halvex::common::pugixml;

// A parse failure is reported without ending the test, and the document is returned regardless.
// Nodes are only handles into their document, so callers keep the returned object in a variable
// for as long as they use its nodes.
pugi::xml_document parse(const char* text)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(text)) << text;
    return document;
}

// The error line carries the parse status; the exception is the xml error.
struct BadFile {
    const char* name;
    bool exists;
    // A std::string rather than a C string, because one row contains a zero byte that would end a
    // C string early.
    std::string content;
    int status;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const BadFile& row, std::ostream* out)
{
    *out << row.name;
}

class LoadDocumentRejects : public ::testing::TestWithParam<BadFile> {};

TEST_P(LoadDocumentRejects, LogsStatusAndThrows)
{
    halvex::test::temp_directory dir;
    const auto file = dir.path() / "doc.xml";
    // For the missing file only the path is formed and nothing is written to it.
    if (GetParam().exists) {
        dir.write("doc.xml", GetParam().content);
    }
    halvex::test::scoped_recording_sink sink;
    EXPECT_THROW(px::load_document(file), exception_xml_error);
    const std::string expected = "Failed to parse user settings '" + file.string() +
                                 "' with error code: " + std::to_string(GetParam().status);
    ASSERT_EQ(sink.texts().size(), 1u);
    EXPECT_EQ(sink.texts()[0], expected);
}

// A missing file gives the same status as an empty one: no document element. Text after a leading
// zero byte is not seen, so that row counts as empty too. In the unclosed case </a> arrives while
// <b> is still open, which is a mismatch rather than a premature end.
INSTANTIATE_TEST_SUITE_P(Files, LoadDocumentRejects,
                         ::testing::Values(BadFile{"missing", false, "", pugi::status_no_document_element},
                                           BadFile{"empty", true, "", pugi::status_no_document_element},
                                           BadFile{"unclosed_element", true, "<a><b></a>",
                                                   pugi::status_end_element_mismatch},
                                           BadFile{"text_after_zero_byte", true, std::string("\0<a/>", 5),
                                                   pugi::status_no_document_element}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LoadDocument, SkipsByteOrderMarkAndStopsAtZeroByte)
{
    halvex::test::temp_directory dir;
    // The explicit length keeps the bytes behind the embedded zero in the file; without it the
    // string would end there and the stop would go untested.
    const auto file = dir.write("doc.xml", std::string("\xef\xbb\xbf<a x=\"1\"/>\0<b/>", 17));
    const auto document = px::load_document(file.c_str());
    EXPECT_STREQ(document->document_element().name(), "a");
    EXPECT_STREQ(document->document_element().attribute("x").value(), "1");
}

TEST(NodeToString, IndentsWithTabsWithoutDeclaration)
{
    const auto document = parse("<a><b/></a>");
    // Elements are written one per line, with a tab per level and a space before "/>", also where
    // the input had none. An empty node prints as nothing.
    EXPECT_EQ(px::node_to_string(document.child("a")), "<a>\n\t<b />\n</a>\n");
    EXPECT_EQ(px::node_to_string(pugi::xml_node()), "");
    const auto text = parse("<a>x &amp; y</a>");
    // Parsing turned the entity into a plain ampersand, so printing has to escape it again. A text
    // node gets no line break.
    EXPECT_EQ(px::node_to_string(text.child("a").first_child()), "x &amp; y");
}

struct MergeCase {
    const char* name;
    const char* target;
    const char* source;
    const char* expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const MergeCase& row, std::ostream* out)
{
    *out << row.name;
}

class MergeNodeTree : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeNodeTree, GivesExpectedTree)
{
    auto target = parse(GetParam().target);
    const auto source = parse(GetParam().source);
    const auto expected = parse(GetParam().expected);
    pugi::xml_node target_root = target.document_element();
    px::merge_node_tree(target_root, source.document_element());
    // The expected text is parsed and printed in the same way, so differences in spacing between
    // the table and the printer do not matter.
    EXPECT_EQ(px::node_to_string(target_root), px::node_to_string(expected.document_element()));
}

// Elements carrying an id are paired by that id, so "b" does not merge into "a" but goes to the
// end, behind <q/>. Existing attributes keep their place when overwritten, and new ones follow: x,
// z, then y. A <mark> with a matching id disappears, and the children of its source counterpart
// take its position between <s1/> and <s2/>. Elements without an id are paired by name, and the
// merge goes on into their children.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeNodeTree,
    ::testing::Values(MergeCase{"attributes_overwritten_and_appended", R"(<r><e x="1" z="3"/></r>)",
                                R"(<r><e x="9" y="2"/></r>)", R"(<r><e x="9" z="3" y="2"/></r>)"},
                      MergeCase{"unknown_id_appended", R"(<r><p id="a" v="1"/><q/></r>)", R"(<r><p id="b" v="2"/></r>)",
                                R"(<r><p id="a" v="1"/><q/><p id="b" v="2"/></r>)"},
                      MergeCase{"matching_id_merged", R"(<r><p id="a" v="1"/><p id="b" v="2"/></r>)",
                                R"(<r><p id="b" v="5"/></r>)", R"(<r><p id="a" v="1"/><p id="b" v="5"/></r>)"},
                      MergeCase{"mark_replaced_in_place", R"(<r><s1/><mark id="m"/><s2/></r>)",
                                R"(<r><mark id="m"><n1/><n2/></mark></r>)", R"(<r><s1/><n1/><n2/><s2/></r>)"},
                      MergeCase{"nested_elements_merged", R"(<r><a><b k="1"/></a></r>)",
                                R"(<r><a><b k="2"/><c/></a></r>)", R"(<r><a><b k="2"/><c/></a></r>)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MergeNodeTreeText, KeepsBothTextsTargetFirst)
{
    auto target = parse("<r><e>old</e></r>");
    const auto source = parse("<r><e>new</e></r>");
    pugi::xml_node root = target.document_element();
    px::merge_node_tree(root, source.document_element());
    // Parsing "oldnew" would give a single text node, so the two separate ones are checked by
    // walking the siblings instead of by comparing with a parsed tree.
    const pugi::xml_node e = root.child("e");
    EXPECT_STREQ(e.first_child().value(), "old");
    EXPECT_STREQ(e.first_child().next_sibling().value(), "new");
    EXPECT_FALSE(e.first_child().next_sibling().next_sibling());
}

TEST(IdentifyNode, DescribesElementsTextAndEmptyNodes)
{
    const auto document = parse("<r>text<a/><b/></r>");
    const pugi::xml_node root = document.child("r");
    EXPECT_EQ(px::impl::identify_node(pugi::xpath_node(root)), "name: r");
    // A text node has no name, so it is described by the names of its siblings, joined without a
    // separator: "a" and "b" give "ab".
    EXPECT_EQ(px::impl::identify_node(pugi::xpath_node(root.first_child())), "siblings: ab");
    EXPECT_EQ(px::impl::identify_node(pugi::xpath_node()), "unknown node");
}
}  // namespace
