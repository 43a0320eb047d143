#include "plugin_document.hpp"

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/xml_depth.hpp>
#include <halvex/userplugin/userplugin.hpp>

namespace halvex::userplugin {
namespace {
// The library's parse options, plus document type nodes, kept only so that a declaration can be refused.
constexpr unsigned parse_options = pugi::parse_default | pugi::parse_doctype;

// A message with its value filled in; such texts have no catalogue entry of their own.
wmessage filled(const wformat& format)
{
    return to_wmsg(get_msgid(format));
}

bool declares_document_type(const pugi::xml_document& document)
{
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() == pugi::node_doctype) {
            return true;
        }
    }
    return false;
}
}  // namespace

std::unique_ptr<pugi::xml_document> parse_plugin_document(const std::string& text)
{
    if (text.size() > max_document_bytes) {
        throw common::exception_invalid_argument(
            filled(wformat(translate("User plug-in document exceeds {1} bytes.")) % max_document_bytes), 1);
    }
    auto document = std::make_unique<pugi::xml_document>();
    if (!document->load_string(text.c_str(), parse_options)) {
        throw common::exception_invalid_argument(translate("Could not load user plug-in."), 1);
    }
    if (declares_document_type(*document)) {
        throw common::exception_invalid_argument(translate("User plug-in documents may not declare a document type."),
                                                 1);
    }
    // Building, printing and evaluating a tree recurse once per level.
    if (common::nests_deeper_than(*document, max_document_depth)) {
        throw common::exception_parse_error(
            filled(wformat(translate("User plug-in nests elements deeper than {1} levels.")) % max_document_depth), 1);
    }
    return document;
}
}  // namespace halvex::userplugin
