#pragma once
// The calculations of named evaluate blocks.
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// Builds anew the calculation of the evaluate block `id` (a child of `root`, the `configuration` element) for
/// the tree whose blocks `storage` holds, and records how deep it nests. Throws exception_xml_error "User plug-in:
/// Algortihm loop detected. Terminating calculation." when that block is being built already (it names itself,
/// directly or through other blocks), and the factory's "Error while parsing user plug-in, invalid XML data."
/// when there is no such block or it holds no calculation; the factory's other exceptions pass through.
template <typename T>
node_ptr<T> build_block(const pugi::xml_node& root, const std::string& id, storage_t<T>& storage);

/// The storage element of the block `id` from `storage`, built and entered there when it is not in yet, as
/// `build_block` builds it; a block found there counts as nesting below the calculation being built.
template <typename T>
std::shared_ptr<typename expression_interface<float, T>::storage_element>
share_block(const pugi::xml_node& root, const std::string& id, storage_t<T>& storage);
}  // namespace halvex::userplugin
