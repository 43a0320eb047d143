#pragma once
// Turning the text of a user plug-in document into a parsed document, with the bounds that outside documents are
// held to before any node is built.
#include <memory>
#include <string>

#include <pugixml.hpp>

namespace halvex::userplugin {
/// The parsed document, its root element being its first child. Throws exception_invalid_argument for a text
/// over `max_document_bytes` (before parsing), for text that is not well-formed (also empty text) and for a
/// document type declaration; exception_parse_error for elements nested deeper than `max_document_depth`.
/// Comments, processing instructions and the XML declaration are dropped; no entity a document declares is
/// expanded and nothing outside the text is read.
std::unique_ptr<pugi::xml_document> parse_plugin_document(const std::string& text);
}  // namespace halvex::userplugin
