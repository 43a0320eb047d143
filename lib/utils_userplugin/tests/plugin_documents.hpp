#pragma once
// Plug-in documents of the tests: built around a configuration body with the plug-in namespace, or read from the
// fixture files in tests/plugins.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/embedded_schemas.hpp>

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
    std::ifstream in(std::string(VUREX_USERPLUGIN_FIXTURES) + "/" + name, std::ios::binary);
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
}  // namespace halvex::test
