#pragma once
// The XML helpers take and return pugixml's own node types, so this header includes pugixml:
// a caller of these functions already works on pugixml documents.
#include <filesystem>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// A pugixml writer that collects the printed bytes in a text.
class HALVEX_EXPORT xml_string_writer : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override;
    std::string result;
};
}  // namespace halvex::common

namespace halvex::common::pugixml {
/// Reads and parses a whole XML file. Throws exception_xml_error (after logging the parse status)
/// when the file cannot be read or is not well-formed.
HALVEX_EXPORT std::shared_ptr<pugi::xml_document> load_document(const std::string& file_name);
/// The same for a path.
HALVEX_EXPORT std::shared_ptr<pugi::xml_document> load_document(const std::filesystem::path& file);
/// The same for a literal file name (which would otherwise match both forms above).
HALVEX_EXPORT std::shared_ptr<pugi::xml_document> load_document(const char* file_name);
/// Parses XML text that was read from `file_name` (named only in the error line), up to its first zero
/// byte. Throws as `load_document` does.
HALVEX_EXPORT std::shared_ptr<pugi::xml_document> parse_document(std::string content, const std::string& file_name);

/// The node and its subtree as XML text, one tab per level, without an XML declaration.
HALVEX_EXPORT std::string node_to_string(const pugi::xml_node& node);

/// Merges the children of `source` into `target`: elements are matched by name and "id", attributes
/// overwritten or appended, unmatched children appended, and a "mark" element with an "id" replaced
/// by the source's content. Nothing else is removed from `target`.
HALVEX_EXPORT void merge_node_tree(pugi::xml_node& target, const pugi::xml_node& source);

namespace impl {
/// A short description of a node for messages; "unknown node" for the empty node.
HALVEX_EXPORT std::string identify_node(const pugi::xpath_node& node);
}  // namespace impl
}  // namespace halvex::common::pugixml
