/*
 * Resolves the ids held in attributes to child elements of the configuration and checks the type
 * those elements declare. A failed lookup is not an error by itself: it yields the empty node,
 * which then fails the type check in linked_input and is reported there with the same message as a
 * wrong type.
 */
#include "document_lookup.hpp"

#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::userplugin {
pugi::xml_node child_by_id(const pugi::xml_node& configuration, const char* element_name, std::string_view id)
{
    for (const pugi::xml_node& child : configuration.children(element_name)) {
        const pugi::xml_attribute child_id = child.attribute("id");
        // Elements without an id are skipped, so an empty id cannot match them. Among duplicates
        // the first in document order wins.
        if (child_id && id == child_id.value()) {
            return child;
        }
    }
    return {};
}

bool has_type(const pugi::xml_node& input, std::string_view type)
{
    // In pugixml a missing node or attribute reads as an empty string, so no separate null check
    // is needed here.
    return type == input.attribute("type").value();
}

void throw_linked_input_error(std::string_view node_name, std::string_view attribute, std::string_view type)
{
    const std::string message = "Error while parsing user plug-in " + std::string(node_name) + ", input linked to '" +
                                std::string(attribute) + "' must be of type '" + std::string(type) + "'.";
    throw common::exception_xml_error(translate(message), 1);
}

pugi::xml_node linked_input(const pugi::xml_node& configuration, const pugi::xml_node& element,
                            std::string_view node_name, const char* attribute, std::string_view type)
{
    const pugi::xml_node input = child_by_id(configuration, "input", element.attribute(attribute).value());
    if (!has_type(input, type)) {
        throw_linked_input_error(node_name, attribute, type);
    }
    return input;
}
}  // namespace halvex::userplugin
