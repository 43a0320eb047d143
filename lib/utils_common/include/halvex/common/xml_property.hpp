#pragma once
// Property elements: a "property" element pairs a key ("id") with a value text ("value"), in settings
// and calibration documents alike.
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>

namespace halvex::common::pugixml {
/// The first direct child element "property" of `parent` whose "id" equals `id` (compared as a value,
/// any character allowed); the empty node when there is none or `parent` is empty.
HALVEX_EXPORT pugi::xpath_node property_by_id(const pugi::xpath_node& parent, const std::string& id);
/// The same search from an element.
HALVEX_EXPORT pugi::xpath_node pugi_node_get_property(const pugi::xml_node& parent, const std::string& id);

/// True when the node has both an "id" and a "value" attribute; the element's name is not tested.
HALVEX_EXPORT bool is_property_node(const pugi::xpath_node& node);
/// The same test; `context` names the caller in the debug line logged when the test fails.
HALVEX_EXPORT bool enforce_property_node(const pugi::xpath_node& node, std::string context);

/// Wraps the node of one property element. A value type; building one never throws.
class HALVEX_EXPORT property_node {
public:
    // Implicit: wherever a property node is expected, the node of a property element will do.
    property_node(const pugi::xpath_node& node);
    /// Wraps the child property of `parent` with this id (the empty node when there is none).
    property_node(const pugi::xpath_node& parent, const std::string& id);

    pugi::xpath_node get_node() const;
    /// The "id" attribute; an empty attribute when absent or when the node is empty.
    pugi::xml_attribute get_id_attribute() const;
    /// The "value" attribute; an empty attribute when absent or when the node is empty.
    pugi::xml_attribute get_value_attribute() const;

private:
    pugi::xpath_node node_;
};
}  // namespace halvex::common::pugixml
