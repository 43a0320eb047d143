#pragma once
// How nodes find the inputs and evaluate blocks their attributes name.
#include <string_view>

#include <pugixml.hpp>

namespace halvex::userplugin {
/// The first child element of `configuration` named `element_name` ("input" or "evaluate") whose "id" equals
/// `id`; the empty node when there is none. The id is compared as plain text: nothing in it is interpreted, so a
/// document cannot turn a reference into a query.
pugi::xml_node child_by_id(const pugi::xml_node& configuration, const char* element_name, std::string_view id);

/// Whether `input` is an element whose "type" is `type` (false for the empty node).
bool has_type(const pugi::xml_node& input, std::string_view type);

/// Throws exception_xml_error "Error while parsing user plug-in <node_name>, input linked to '<attribute>' must be
/// of type '<type>'.".
[[noreturn]] void throw_linked_input_error(std::string_view node_name, std::string_view attribute,
                                           std::string_view type);

/// The input that `element`'s attribute `attribute` names, which must be of type `type`; otherwise (no such input,
/// an evaluate block, another type) throws as `throw_linked_input_error` with `node_name`.
pugi::xml_node linked_input(const pugi::xml_node& configuration, const pugi::xml_node& element,
                            std::string_view node_name, const char* attribute, std::string_view type);
}  // namespace halvex::userplugin
