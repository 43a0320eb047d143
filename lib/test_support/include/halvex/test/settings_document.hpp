#pragma once
#include <string>

#include <halvex/common/embedded_schemas.hpp>

namespace halvex::test {
/// A settings file holding the given property elements.
inline std::string settings_document(const std::string& properties)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings xmlns=\"" + common::settings_namespace_uri() +
           "\" version=\"3.3.0\">\n" + properties + "\n</settings>\n";
}
}  // namespace halvex::test
