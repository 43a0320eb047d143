// Loading a plug-in from its text: malformed text, schema failures and the required engine version.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "plugin_documents.hpp"

namespace loading_test {
namespace {
using halvex::common::level;
using halvex::test::plugin_document;
using Plugin = halvex::userplugin::Userplugin<unsigned char>;

// Loads plug-in documents and checks both how the load ended and which error lines it logged. Each
// row holds a document, the expected outcome and the expected lines; the parameterised test
// records the log while load() turns a success or an exception into a comparable value. The rows
// separate the stages of loading: text that cannot be parsed, schema violations, the engine
// version, and errors found while reading the content. A further test checks the stored name and
// the debug log of a plug-in that loads.
struct LoadingCase {
    const char* name;
    std::string document;
    halvex::test::load_outcome expected;
    std::vector<std::string> errors;  // the error lines, the validator's reports aside
};

const std::string body = "<output_data id=\"x\"><value>2</value></output_data>";
// An empty exception text marks success; the message is then the formula text of the body above,
// where the value 2 is printed with six decimals.
const halvex::test::load_outcome loaded{"", "x(output_variable) := 2.000000\n"};
// Expected for documents that get past parsing and the schema but cannot be read, such as a
// version of two parts. Text that is not well-formed XML ends as not_loaded instead.
const halvex::test::load_outcome malformed{"parse error exception", "User plug-in has malformed XML."};
const halvex::test::load_outcome not_loaded{"invalid argument exception", "Could not load user plug-in."};
const halvex::test::load_outcome breaks_schema{"parse error exception",
                                               "User plug-in does not comply with schema definition."};
// {1} is the placeholder that newer() replaces with the version the document asks for.
const std::string newer_line = "User plug-in appears to require a newer engine version ({1}) than installed. Update "
                               "software to resolve this issue.";
const std::string unsupported_line = "Unsupported user plug-in engine version. Current engine version is: 3.2.0.";

std::string newer(const std::string& version)
{
    // The 3 is the length of "{1}", so the text resumes right after the placeholder.
    return newer_line.substr(0, newer_line.find("{1}")) + version + newer_line.substr(newer_line.find("{1}") + 3);
}

// The expected error lines also decide the expected outcome: a row without lines must load, and a
// row with lines must be refused as incompatible.
LoadingCase version_row(const char* name, const std::string& version, std::vector<std::string> errors)
{
    const halvex::test::load_outcome refused{"version incompatible", "version incompatible"};
    // Braced initialisers are evaluated from left to right, so errors.empty() is read before the
    // vector is moved from. Reordering the fields of LoadingCase could break this.
    return {name, plugin_document(body, version), errors.empty() ? loaded : refused, std::move(errors)};
}

// The error lines other than the validator's reports of what it found.
std::vector<std::string> error_lines(const halvex::test::scoped_recording_sink& sink)
{
    std::vector<std::string> lines;
    for (const auto& text : halvex::test::texts_at(sink, level::error)) {
        // With a start position of 0, rfind can match at the beginning of the text alone, which
        // makes this a prefix test.
        if (text.rfind("XML validation error", 0) != 0) {
            lines.push_back(text);
        }
    }
    return lines;
}

class UserpluginLoading : public ::testing::TestWithParam<LoadingCase> {};

TEST_P(UserpluginLoading, GivesTheMessageAndLogLinesOfEachCase)
{
    // The sink must exist before the load, since the error lines are written while the document is
    // being read.
    const halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(halvex::test::load(GetParam().document), GetParam().expected);
    EXPECT_EQ(error_lines(sink), GetParam().errors);
}

// The row without plugin_version also asks for engine 9.0.0, yet expects the schema failure and no
// version line, which fixes the order of the two checks. Versions up to 3.2.0 load, older major
// versions included. All newer ones get the unsupported line, while 3.2.1 and 4.2.1 also expect
// the line naming the version. A byte order mark before the declaration does not hinder loading.
INSTANTIATE_TEST_SUITE_P(
    Documents, UserpluginLoading,
    ::testing::Values(
        LoadingCase{"malformed", "<userplugin><configuration>", not_loaded, {}},
        LoadingCase{"empty", "", not_loaded, {}},
        LoadingCase{
            "other_root", "<settings xmlns=\"" + halvex::common::settings_namespace_uri() + "\"/>", breaks_schema, {}},
        LoadingCase{"missing_required_attribute",
                    "<userplugin xmlns=\"" + halvex::common::userplugin_namespace_uri() +
                        "\"><configuration name=\"t\" required_engine_version=\"9.0.0\">" + body +
                        "</configuration></userplugin>",
                    breaks_schema,
                    {}},
        version_row("version_3_2_0", "3.2.0", {}), version_row("version_3_1_9", "3.1.9", {}),
        version_row("version_2_3_0", "2.3.0", {}), version_row("version_2_2_7", "2.2.7", {}),
        version_row("version_3_2_1", "3.2.1", {newer("3.2.1"), unsupported_line}),
        version_row("version_3_3_0", "3.3.0", {unsupported_line}),
        version_row("version_4_0_0", "4.0.0", {unsupported_line}),
        version_row("version_4_2_1", "4.2.1", {newer("4.2.1"), unsupported_line}),
        LoadingCase{"version_of_two_parts", plugin_document(body, "3.2"), malformed, {}},
        LoadingCase{"version_of_one_part", plugin_document(body, "3"), malformed, {}},
        LoadingCase{"prefixed_elements",
                    "<up:userplugin xmlns:up=\"" + halvex::common::userplugin_namespace_uri() +
                        "\"><up:configuration name=\"t\" plugin_version=\"1\" required_engine_version=\"3.2.0\">"
                        "<up:output_data><up:cube/></up:output_data></up:configuration></up:userplugin>",
                    malformed,
                    {}},
        LoadingCase{"byte_order_mark", "\xEF\xBB\xBF" + plugin_document(body), loaded, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// TEST derives from the plain gtest base class, so GetParam() is not available here although the
// suite shares its name with the fixture above.
TEST(UserpluginLoading, KeepsTheNameAndLogsOnlyTheFormulaTextAtDebug)
{
    const std::string document = halvex::test::fixture_document("example.xml");
    const Plugin first(document);  // the one-time work of the process (the schema's grammar) is done here
    const halvex::test::scoped_recording_sink sink;
    const Plugin plugin(document);
    EXPECT_EQ(plugin.name(), "example");
    // Comparing with a vector of one element also proves that nothing else was logged at debug
    // level during the second construction.
    EXPECT_EQ(halvex::test::texts_at(sink, level::debug), std::vector<std::string>{plugin.to_string()});
    EXPECT_EQ(Plugin::getEngineVersion(), "3.2.0");
}
}  // namespace
}  // namespace loading_test
