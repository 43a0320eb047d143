/*
 * Checks validation of settings documents against the schema embedded in the library. A validator
 * is built from schema buffers and then asked about strings, files or parsed nodes; it answers
 * with true or false, while the reasons go to the log, which a recording sink captures. Only a
 * schema that cannot be loaded leads to an exception, and that happens on construction. Further
 * tests cover documents that try to make the parser expand huge entities or read other files.
 */
#include <halvex/common/xml_validator.hpp>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/exceptions.hpp>

#include <halvex/test/recording_sink.hpp>
#include <halvex/test/temp_directory.hpp>

namespace {
using halvex::common::xml_validator;

// A schema is passed as a pointer, a length and a name; the name is what appears in the log if
// loading fails.
xml_validator settings_validator()
{
    return xml_validator(
        {{get_embedded_ressource__settings_xsd(), get_embedded_ressource__settings_xsd_len(), "settings"}});
}

// Gives the opening tag only, so callers have to append "</settings>"; the case that is not well
// formed leaves it out on purpose.
std::string settings_open()
{
    return "<settings xmlns=\"" + halvex::common::settings_namespace_uri() + "\" version=\"1\">";
}

TEST(EmbeddedSchema, StartsWithByteOrderMarkAndNamesTheNamespace)
{
    const std::string text(get_embedded_ressource__settings_xsd(), get_embedded_ressource__settings_xsd_len());
    // Nine bytes are three for the byte order mark and six for "<?xml ", including the space.
    EXPECT_EQ(text.substr(0, 9), "\xef\xbb\xbf<?xml ");
    EXPECT_NE(text.find("targetNamespace=\"" + halvex::common::settings_namespace_uri() + "\""), std::string::npos);
    // A zero byte here would mean that the reported length also counts a terminator, which the XML
    // parser would then meet as content.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(halvex::common::settings_namespace_uri(),
              std::string(halvex::common::schema_namespace_host()) + "/core/settings.xsd");
}

struct Document {
    const char* name;
    std::string text;
    bool valid;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const Document& row, std::ostream* out)
{
    *out << row.name;
}

class SettingsSchema : public ::testing::TestWithParam<Document> {};

TEST_P(SettingsSchema, Validates)
{
    const auto validator = settings_validator();
    // The sink starts after the validator is built, so the first record comes from the validation
    // itself.
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(validator.testString(GetParam().text), GetParam().valid);
    if (!GetParam().valid) {
        ASSERT_FALSE(sink.records().empty());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check.
        EXPECT_EQ(sink.records()[0].text.rfind("XML validation error: ", 0), 0u) << sink.records()[0].text;
        EXPECT_EQ(sink.records()[0].level, halvex::common::level::error);
    }
}

// Used by the row without a version, which cannot start from settings_open() because that always
// writes one.
const std::string ns = halvex::common::settings_namespace_uri();

// A value is optional but an id is required, and ids must be unique even when the values differ. A
// property may hold one element from another namespace with content of its own. In the row with
// two children, <x/> and <y/> inherit the settings namespace.
INSTANTIATE_TEST_SUITE_P(
    Documents, SettingsSchema,
    ::testing::Values(
        Document{"empty_settings", settings_open() + "</settings>", true},
        Document{"properties", settings_open() + R"(<property id="a" value="1"/><property id="b"/></settings>)", true},
        Document{"property_with_foreign_child",
                 settings_open() + R"(<property id="a"><x:any xmlns:x="urn:other"><y/></x:any></property></settings>)",
                 true},
        Document{"empty_text", "", false},
        Document{"no_namespace", R"(<settings version="1"><property id="a" value="1"/></settings>)", false},
        Document{"no_version", "<settings xmlns=\"" + ns + "\"/>", false},
        Document{"duplicate_id", settings_open() + R"(<property id="a"/><property id="a" value="2"/></settings>)",
                 false},
        Document{"property_without_id", settings_open() + R"(<property value="2"/></settings>)", false},
        Document{"foreign_element", settings_open() + R"(<other id="a" value="2"/></settings>)", false},
        Document{"two_children_in_property", settings_open() + R"(<property id="a"><x/><y/></property></settings>)",
                 false},
        Document{"not_well_formed", settings_open() + "<property id=\"a\">", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SettingsSchemaHardening, EntityExpansionIsBounded)
{
    // Each entity repeats the one before it ten times. a0 has 10 characters and a1 has 100, so a9
    // would grow to 10^10 characters from a document of a few hundred bytes. The parser has to
    // stop at its limit on expansions instead of using up memory.
    std::string bomb = "<!DOCTYPE settings [<!ENTITY a0 \"xxxxxxxxxx\">";
    for (int i = 1; i < 10; ++i) {
        const std::string previous = "&a" + std::to_string(i - 1) + ";";
        std::string body;
        for (int k = 0; k < 10; ++k) {
            body += previous;
        }
        bomb += "<!ENTITY a" + std::to_string(i) + " \"" + body + "\">";
    }
    bomb += "]>" + settings_open() + "<property id=\"a\" value=\"&a9;\"/></settings>";
    const auto validator = settings_validator();
    halvex::test::scoped_recording_sink sink;
    EXPECT_FALSE(validator.testString(bomb));
    ASSERT_FALSE(sink.texts().empty());
    // The message is checked too, because a refusal for another reason would not show that the
    // limit took effect.
    EXPECT_NE(sink.texts()[0].find("entity expansions"), std::string::npos) << sink.texts()[0];
}

TEST(SettingsSchemaHardening, SchemaLocationHintIsIgnored)
{
    // A permissive schema next to the document must not be loaded through the document's hint.
    halvex::test::temp_directory dir;
    const auto xsd = dir.write("open.xsd", R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:open" elementFormDefault="qualified">
  <xs:element name="anything"/>
</xs:schema>)");
    // The hint pairs the namespace with the location of the schema file. With that schema loaded,
    // <anything> would be declared and the document valid; the validator knows only the settings
    // schema, so the element stays undeclared.
    const std::string document = "<anything xmlns=\"urn:open\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                 "xsi:schemaLocation=\"urn:open file://" +
                                 xsd.string() + "\"/>";
    const auto validator = settings_validator();
    EXPECT_FALSE(validator.testString(document));
}

TEST(SettingsSchemaHardening, ExternalEntitiesAreNeverRead)
{
    // Were the entity read, the document would be valid; it is refused instead.
    halvex::test::temp_directory dir;
    const auto content = dir.write("content.xml", R"(<property id="a" value="1"/>)");
    // The entity stands where a property is allowed, and the file holds a valid one, so reading it
    // would turn the result to true.
    const std::string document = "<!DOCTYPE settings [<!ENTITY e SYSTEM \"" + content.string() + "\">]>" +
                                 settings_open() + "&e;</settings>";
    const auto validator = settings_validator();
    halvex::test::scoped_recording_sink sink;
    EXPECT_FALSE(validator.testString(document));
    ASSERT_FALSE(sink.texts().empty());
    EXPECT_NE(sink.texts()[0].find("unable to open external entity"), std::string::npos) << sink.texts()[0];
    // An internal entity of small size is still expanded.
    EXPECT_TRUE(validator.testString("<!DOCTYPE settings [<!ENTITY v \"3.3\">]>" + settings_open() +
                                     R"(<property id="a" value="&v;"/></settings>)"));
}

TEST(XmlValidator, RejectsSchemaThatDoesNotLoad)
{
    // The root element is never closed, so the text already fails as XML, before its meaning as a
    // schema matters.
    const std::string broken = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element/>";
    halvex::test::scoped_recording_sink sink;
    try {
        // Data and size point into the string above, which therefore has to outlive the
        // constructor call.
        xml_validator validator({{broken.data(), broken.size(), "broken"}});
        FAIL() << "no exception";
    } catch (const halvex::common::exception_parse_error& error) {
        EXPECT_EQ(error.pretty(), "parse error exception: Failed to load XML grammar.");
    }
    const auto texts = sink.texts();
    // The whole log is searched, since the parser's own errors may be recorded next to this line.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "xml_validator::load_grammar(..) failed to load 'broken'"),
              texts.end());
}

TEST(XmlValidator, TestNodeUsesTheNodesOwnNamespace)
{
    const auto validator = settings_validator();
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string((settings_open() + R"(<property id="a" value="1"/></settings>)").c_str()));
    EXPECT_TRUE(validator.testNode(document.child("settings")));
    // The property takes its namespace from the parent element. Tested alone it does not bring
    // that declaration along, so it is refused although the whole document is valid.
    EXPECT_FALSE(validator.testNode(document.child("settings").child("property")));  // no xmlns of its own
    EXPECT_FALSE(validator.testNode(pugi::xml_node()));
    // A second test on the same validator starts with no errors carried over.
    EXPECT_TRUE(validator.testNode(document.child("settings")));
}

TEST(XmlValidator, TestPathValidatesFile)
{
    halvex::test::temp_directory dir;
    const auto good = dir.write("good.settings", settings_open() + "</settings>");
    // This root has neither the namespace nor the version.
    const auto bad = dir.write("bad.settings", "<settings/>");
    auto validator = settings_validator();
    EXPECT_TRUE(validator.testPath(good.string()));
    EXPECT_FALSE(validator.testPath(bad.string()));
    // A file that cannot be opened counts as invalid and does not throw.
    EXPECT_FALSE(validator.testPath((dir.path() / "missing.settings").string()));
}
}  // namespace
