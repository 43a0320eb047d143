#pragma once
// Trees built straight from a document, without the schema check, as the loader builds them after it: documents
// the schema refuses still reach the node constructors this way.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/test/recording_sink.hpp>

#include "algorithm_tree.hpp"
#include "plugin_documents.hpp"

namespace halvex::test {
/// The trees of `document`'s `configuration`; the parsed document lives no longer than the call, as in the loader.
inline std::unique_ptr<userplugin::AlgorithmTree<unsigned char>> trees_of(const std::string& document)
{
    const auto parsed = halvex::test::parsed(document);
    return std::make_unique<userplugin::AlgorithmTree<unsigned char>>(parsed->first_child().child("configuration"));
}

/// How building the trees of `document` ended: the exception's class text and untranslated message, or "" and
/// the formula text.
inline load_outcome build(const std::string& document)
{
    try {
        return {"", trees_of(document)->to_string()};
    } catch (const common::exception_base& e) {
        EXPECT_EQ(e.code(), 1U);
        return {e.what(), get_msgid(e.message())};
    }
}

/// The warnings the plug-in engine logged (under "vurex_libs"), leaving aside those of the process's first use of
/// settings and memory.
inline std::vector<std::string> plugin_warnings(const scoped_recording_sink& sink)
{
    std::vector<std::string> texts;
    for (const auto& entry : sink.records()) {
        if (entry.level == common::level::warning && entry.logger_name == "vurex_libs") {
            texts.push_back(entry.text);
        }
    }
    return texts;
}

/// A document of `inputs` and one data output of `calculation`.
inline std::string data_document(const std::string& inputs, const std::string& calculation)
{
    return plugin_document(inputs + "<output_data>" + calculation + "</output_data>");
}

/// A document of `inputs` and one image output drawn by `display`.
inline std::string image_document(const std::string& inputs, const std::string& display)
{
    return plugin_document(inputs + "<output_image>" + display + "</output_image>");
}

/// An input element.
inline std::string input(const std::string& id, const std::string& type, const std::string& text)
{
    return "<input id=\"" + id + "\" type=\"" + type + "\">" + text + "</input>";
}
}  // namespace halvex::test
