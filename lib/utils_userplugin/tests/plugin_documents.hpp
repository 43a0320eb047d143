#pragma once
// Plug-in documents of the tests: built around a configuration body with the plug-in namespace, or read from the
// fixture files in tests/plugins.
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/test/build_paths.hpp>
#include <halvex/userplugin/userplugin.hpp>

namespace halvex::test {
/// A document whose `configuration` holds `body`, requires engine `engine` and carries `attributes` besides its
/// required ones.
inline std::string plugin_document(const std::string& body, const std::string& engine = "3.2.0",
                                   const std::string& attributes = "")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<userplugin xmlns=\"" + common::userplugin_namespace_uri() +
           "\">\n\t<configuration name=\"test\" plugin_version=\"1.0.0\" required_engine_version=\"" + engine + "\"" +
           (attributes.empty() ? "" : " " + attributes) + ">\n" + body + "\n\t</configuration>\n</userplugin>\n";
}

/// The text of tests/plugins/`name`.
inline std::string fixture_document(const std::string& name)
{
    std::ifstream in(halvex::test::userplugin_fixtures() / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// `text` parsed with the library's parse options; the root element is the first child.
inline std::unique_ptr<pugi::xml_document> parsed(const std::string& text)
{
    auto document = std::make_unique<pugi::xml_document>();
    EXPECT_TRUE(document->load_string(text.c_str())) << text;
    return document;
}
/// How a load ended: the exception's class text ("" when the plug-in loaded) and its untranslated message (the
/// formula text when it loaded).
struct load_outcome {
    std::string exception;
    std::string message;
    bool operator==(const load_outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const load_outcome& outcome)
{
    return out << "{" << outcome.exception << ": " << outcome.message << "}";
}

/// Loads `document` as a plug-in and tells how that ended.
inline load_outcome load(const std::string& document)
{
    try {
        return {"", userplugin::Userplugin<unsigned char>(document).to_string()};
    } catch (const common::exception_base& e) {
        EXPECT_EQ(e.code(), 1U);
        return {e.what(), get_msgid(e.message())};
    }
}
}  // namespace halvex::test
