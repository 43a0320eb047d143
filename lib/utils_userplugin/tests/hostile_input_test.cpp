// Documents built to hurt: each is refused with its own message before any node is built. Every document holds a
// classifier, whose construction would log two warnings, so a refusal that came too late would show.
#include <algorithm>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "plugin_documents.hpp"

namespace hostile_input_test {
namespace {
using halvex::common::level;
using halvex::userplugin::max_document_bytes;

struct HostileCase {
    const char* name;
    std::string document;
    halvex::test::load_outcome expected;
};

// Only a document within every bound gets as far as the classifier, which no build accepts.
const halvex::test::load_outcome within_bounds{"xml error exception", "Unknown classification engine."};
const halvex::test::load_outcome document_type{"invalid argument exception",
                                               "User plug-in documents may not declare a document type."};
const halvex::test::load_outcome breaks_schema{"parse error exception",
                                               "User plug-in does not comply with schema definition."};
const std::string classifier_output =
    "<output_data id=\"c\"><classifier><resource>r</resource></classifier></output_data>";

// A document of exactly `bytes` bytes: the classifier document padded with blanks after its root element.
std::string of_size(std::size_t bytes)
{
    const std::string document = halvex::test::plugin_document(classifier_output);
    return document + std::string(bytes - document.size(), ' ');
}

// The classifier document with `levels` elements in all along its deepest path: the root (1), the configuration
// (2), a data output (3) and an operator chain below it ending in two values.
std::string nested(std::size_t levels)
{
    std::string open;
    std::string close;
    for (std::size_t level = 4; level < levels; ++level) {
        open += "<operator type=\"add\"><value>1</value>";
        close = "</operator>" + close;
    }
    return halvex::test::plugin_document(classifier_output + "<output_data id=\"deep\">" + open + "<value>1</value>" +
                                         close + "</output_data>");
}

class HostileDocument : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDocument, IsRefusedBeforeAnyNodeIsBuilt)
{
    const halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(halvex::test::load(GetParam().document), GetParam().expected);
    const auto warnings = halvex::test::texts_at(sink, level::warning);
    const bool built = std::find(warnings.begin(), warnings.end(), "USERPLUGIN_USE_PERCLASS disabled") !=
                       warnings.end();
    EXPECT_EQ(built, GetParam().expected == within_bounds);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, HostileDocument,
    ::testing::Values(
        HostileCase{"one_mebibyte", of_size(max_document_bytes), within_bounds},
        HostileCase{"one_mebibyte_and_a_byte",
                    of_size(max_document_bytes + 1),
                    {"invalid argument exception", "User plug-in document exceeds 1048576 bytes."}},
        HostileCase{"256_levels", nested(256), within_bounds},
        HostileCase{"257_levels",
                    nested(257),
                    {"parse error exception", "User plug-in nests elements deeper than 256 levels."}},
        HostileCase{"internal_entity",
                    "<!DOCTYPE userplugin [<!ENTITY big \"" + std::string(64, 'x') + "\">]>" +
                        halvex::test::plugin_document(classifier_output, "3.2.0", "citation=\"&big;\""),
                    document_type},
        HostileCase{"external_entity",
                    "<!DOCTYPE userplugin [<!ENTITY file SYSTEM \"file:///etc/passwd\">]>" +
                        halvex::test::plugin_document(classifier_output, "3.2.0", "citation=\"&file;\""),
                    document_type},
        HostileCase{"unknown_element",
                    halvex::test::plugin_document(classifier_output + "<output_data><script/></output_data>"),
                    breaks_schema},
        HostileCase{"unknown_attribute",
                    halvex::test::plugin_document(classifier_output, "3.2.0", "href=\"http://example.invalid/\""),
                    breaks_schema}),
    [](const auto& row) { return std::string(row.param.name); });

// Comments and processing instructions never reach the validator or the nodes.
TEST(HostileDocument, CommentsAndProcessingInstructionsAreDropped)
{
    const std::string body = "<!-- <script/> --><?evil run?><output_data id=\"x\"><value>2</value></output_data>";
    EXPECT_EQ(halvex::test::load(halvex::test::plugin_document(body)),
              (halvex::test::load_outcome{"", "x(output_variable) := 2.000000\n"}));
}
}  // namespace
}  // namespace hostile_input_test
