#pragma once
// How nodes find the inputs and evaluate blocks their attributes name.
#include <string_view>

#include <pugixml.hpp>

namespace halvex::userplugin {
/// The first child element of `configuration` named `element_name` ("input" or "evaluate") whose "id" equals
/// `id`; the empty node when there is none. The id is compared as plain text: nothing in it is interpreted, so a
/// document cannot turn a reference into a query.
pugi::xml_node child_by_id(const pugi::xml_node& configuration, const char* element_name, std::string_view id);
}  // namespace halvex::userplugin
