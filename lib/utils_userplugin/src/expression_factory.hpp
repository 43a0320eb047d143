#pragma once
#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// Builds the calculation node of `element` (a calculation element below `root`, the `configuration` element)
/// for the tree whose evaluate blocks `storage` holds. The node class is chosen by the element's name from a
/// fixed table, compared case-sensitively. Throws exception_xml_error "Error while parsing user plug-in, invalid
/// XML data." for a name outside the table or a missing element, and "Unknown classification engine." for
/// `classifier`; a node constructor's exception passes through.
template <typename V, typename T>
std::unique_ptr<expression_interface<V, T>>
expression_factory(const pugi::xml_node& root, const pugi::xml_node& element,
                   typename expression_interface<V, T>::storage_type& storage);
}  // namespace halvex::userplugin
