/*
 * Loads XML from files or text, writes nodes back to text, merges one tree into another and
 * describes nodes for messages. The load_document overloads all end in parse_document, which
 * returns a shared document or logs and throws. merge_node_tree changes the target in place and
 * copies what it takes, so the source stays as it was.
 */
#include <halvex/common/xml_document.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>

namespace halvex::common {
void xml_string_writer::write(const void* data, std::size_t size)
{
    // pugixml may deliver its output in several pieces, so each one is appended.
    result.append(static_cast<const char*>(data), size);
}
}  // namespace halvex::common

namespace halvex::common::pugixml {
namespace {
constexpr const char* mark_name = "mark";
constexpr const char* id_name = "id";

// The partner of a source child in the target: same name and same "id" text when the child has an
// "id", else the first element of the same name. Text nodes have no name and never match.
pugi::xml_node find_partner(const pugi::xml_node& target, const pugi::xml_node& child)
{
    const char* name = child.name();
    if (*name == '\0') {
        return {};
    }
    const pugi::xml_attribute id = child.attribute(id_name);
    for (pugi::xml_node candidate = target.child(name); candidate; candidate = candidate.next_sibling(name)) {
        if (!id) {
            return candidate;
        }
        const pugi::xml_attribute candidate_id = candidate.attribute(id_name);
        // The values are C strings; the string_view makes this a comparison of text rather than of
        // pointers.
        if (candidate_id && std::string_view(candidate_id.value()) == id.value()) {
            return candidate;
        }
    }
    return {};
}
}  // namespace

std::shared_ptr<pugi::xml_document> load_document(const std::string& file_name)
{
    // A file that cannot be opened reads as empty content and so fails as a document without root.
    std::string content;
    {
        std::ifstream in(file_name, std::ios::binary);
        if (in) {
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return parse_document(std::move(content), file_name);
}

std::shared_ptr<pugi::xml_document> parse_document(std::string content, const std::string& file_name)
{
    // The text counts up to its first zero byte, as a C string would.
    const std::size_t end = content.find('\0');
    if (end != std::string::npos) {
        content.resize(end);
    }
    auto document = std::make_shared<pugi::xml_document>();
    // load_buffer parses a private copy, so the document does not depend on content once this
    // function returns.
    const pugi::xml_parse_result result = document->load_buffer(content.data(), content.size(), pugi::parse_default,
                                                                pugi::encoding_utf8);
    if (result.status != pugi::status_ok) {
        // The replacing conversion keeps a malformed byte in the file name from raising a
        // conversion error in place of the XML error.
        log_error(wformat(translate("Failed to parse user settings '{1}' with error code: {2}")) %
                      to_wstr_replacing(file_name) % static_cast<int>(result.status),
                  "vurex_libs");
        throw exception_xml_error(translate("xml error exception"), 1);
    }
    return document;
}

std::shared_ptr<pugi::xml_document> load_document(const std::filesystem::path& file)
{
    return load_document(file.string());
}

// Without this overload a string literal would convert equally well to std::string and to a path,
// and the call would be ambiguous.
std::shared_ptr<pugi::xml_document> load_document(const char* file_name)
{
    return load_document(std::string(file_name));
}

std::string node_to_string(const pugi::xml_node& node)
{
    xml_string_writer writer;
    node.print(writer, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_auto, 0);
    // result is a member, not a local variable, so it would be copied without the explicit move.
    return std::move(writer.result);
}

// Source children without an "id" meet the first target element of their name, even one appended
// earlier in the same run: merging <a x="1"/><a x="2"/> into an empty target leaves a single <a
// x="2"/>. Different ids keep such elements apart. Text nodes find no partner and are appended on
// every merge.
void merge_node_tree(pugi::xml_node& target, const pugi::xml_node& source)
{
    for (const pugi::xml_node& child : source.children()) {
        pugi::xml_node partner = find_partner(target, child);
        // A "mark" element in the target is a placeholder: the children of the source element with
        // the same id take its place, and the mark itself disappears.
        if (partner && std::string_view(partner.name()) == mark_name && child.attribute(id_name)) {
            pugi::xml_node parent = partner.parent();
            for (const pugi::xml_node& content : child.children()) {
                // Inserting each copy directly before the mark keeps the source order, and the
                // mark must stay until the loop ends because it is the anchor.
                parent.insert_copy_before(content, partner);
            }
            parent.remove_child(partner);
        } else if (!partner) {
            target.append_copy(child);
        } else {
            // Source values win over existing ones, and attributes found just in the target stay.
            for (const pugi::xml_attribute& attribute : child.attributes()) {
                pugi::xml_attribute existing = partner.attribute(attribute.name());
                if (!existing) {
                    existing = partner.append_attribute(attribute.name());
                }
                existing.set_value(attribute.value());
            }
            merge_node_tree(partner, child);
        }
    }
}

namespace impl {
// Falls back from name to attributes, child names, names of following siblings and parent name,
// taking the first that yields text. The text node in <a>5</a> gives "parent: a". If the XPath
// result is an attribute, node() is null, each step finds nothing and the answer is "unknown
// node".
std::string identify_node(const pugi::xpath_node& xpath_node)
{
    const pugi::xml_node node = xpath_node.node();
    if (*node.name() != '\0') {
        return std::string("name: ") + node.name();
    }
    // One string serves the three steps below, since each is reached only while it is still empty.
    std::string text;
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        if (!text.empty()) {
            text += ';';
        }
        text += attribute.name();
        text += ':';
        text += attribute.value();
    }
    if (!text.empty()) {
        return "attributes: " + text;
    }
    for (const pugi::xml_node& child : node.children()) {
        text += child.name();
    }
    if (!text.empty()) {
        return "children: " + text;
    }
    for (pugi::xml_node sibling = node.next_sibling(); sibling; sibling = sibling.next_sibling()) {
        text += sibling.name();
    }
    if (!text.empty()) {
        return "siblings: " + text;
    }
    if (*node.parent().name() != '\0') {
        return std::string("parent: ") + node.parent().name();
    }
    return "unknown node";
}
}  // namespace impl
}  // namespace halvex::common::pugixml
