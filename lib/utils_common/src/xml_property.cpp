/*
 * Finds "property" elements among an XML node's direct children and reads their "id" and "value"
 * attributes. A lookup by id ends in one linear search, and a miss travels on as an empty node
 * rather than an error, so callers test what they get back.
 */
#include <halvex/common/xml_property.hpp>

#include <string_view>

#include <halvex/common/log.hpp>
#include <halvex/common/xml_document.hpp>

namespace halvex::common::pugixml {
namespace xml_property_detail {
namespace {
constexpr const char* property_name = "property";
constexpr const char* id_name = "id";
constexpr const char* value_name = "value";
}  // namespace
}  // namespace xml_property_detail

// The first match in document order wins, so a later duplicate id is never reached; nested
// properties are not searched.
pugi::xpath_node pugi_node_get_property(const pugi::xml_node& parent, const std::string& id)
{
    // The id is compared as a value rather than pasted into an XPath query, so quotes in it cannot
    // change what is selected.
    for (pugi::xml_node child = parent.child(xml_property_detail::property_name); child;
         child = child.next_sibling(xml_property_detail::property_name)) {
        const pugi::xml_attribute child_id = child.attribute(xml_property_detail::id_name);
        // A missing attribute reads as "", so without the first test an empty id would match a
        // property that has no id.
        if (child_id && std::string_view(child_id.value()) == id) {
            return pugi::xpath_node(child);
        }
    }
    return {};
}

pugi::xpath_node property_by_id(const pugi::xpath_node& parent, const std::string& id)
{
    // If the XPath result is an attribute or empty, node() is null and the search finds nothing.
    return pugi_node_get_property(parent.node(), id);
}

bool is_property_node(const pugi::xpath_node& node)
{
    // Presence alone counts: value="" passes, and the element's name is not checked.
    return node.node().attribute(xml_property_detail::id_name) &&
           node.node().attribute(xml_property_detail::value_name);
}

// A mismatch is only logged and returned as false, so the caller must act on the result.
bool enforce_property_node(const pugi::xpath_node& node, std::string context)
{
    const bool result = is_property_node(node);
    if (!result) {
        log_debug(context + ": not a property node (" + impl::identify_node(node) + ")");
    }
    return result;
}

property_node::property_node(const pugi::xpath_node& node) : node_(node)
{
}

// An unknown id still constructs the object, with an empty node whose attributes are empty too.
property_node::property_node(const pugi::xpath_node& parent, const std::string& id) : node_(property_by_id(parent, id))
{
}

pugi::xpath_node property_node::get_node() const
{
    return node_;
}

pugi::xml_attribute property_node::get_id_attribute() const
{
    return node_.node().attribute(xml_property_detail::id_name);
}

pugi::xml_attribute property_node::get_value_attribute() const
{
    return node_.node().attribute(xml_property_detail::value_name);
}
}  // namespace halvex::common::pugixml
