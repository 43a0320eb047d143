#pragma once
// How deep the elements of a parsed document nest: a bound that outside documents (settings files, user
// plug-ins) are held to before anything walks them recursively.
#include <cstddef>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// True when an element of `document` lies more than `max_depth` levels deep, the root element being level 1.
/// Walks without recursion, so any depth is safe to test.
HALVEX_EXPORT bool nests_deeper_than(const pugi::xml_node& document, std::size_t max_depth);
}  // namespace halvex::common
