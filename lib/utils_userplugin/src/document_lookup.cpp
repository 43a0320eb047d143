#include "document_lookup.hpp"

namespace halvex::userplugin {
pugi::xml_node child_by_id(const pugi::xml_node& configuration, const char* element_name, std::string_view id)
{
    for (const pugi::xml_node& child : configuration.children(element_name)) {
        const pugi::xml_attribute child_id = child.attribute("id");
        if (child_id && id == child_id.value()) {
            return child;
        }
    }
    return {};
}
}  // namespace halvex::userplugin
