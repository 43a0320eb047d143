/*
 * Tells whether elements nest beyond a limit, walking the tree without recursion so that deep
 * input cannot exhaust the call stack.
 */
#include <halvex/common/xml_depth.hpp>

namespace halvex::common {
bool nests_deeper_than(const pugi::xml_node& document, std::size_t max_depth)
{
    // Depth first through child, sibling and parent links; `document` itself is level 0.
    pugi::xml_node node = document.first_child();
    std::size_t depth = 1;
    while (node) {
        if (node.type() == pugi::node_element && depth > max_depth) {
            return true;
        }
        if (const pugi::xml_node child = node.first_child()) {
            node = child;
            ++depth;
            continue;
        }
        // Climbs until a node has a next sibling; getting back to the start node means the whole
        // tree was visited.
        while (!node.next_sibling()) {
            node = node.parent();
            --depth;
            if (!node || node == document) {
                return false;
            }
        }
        node = node.next_sibling();
    }
    return false;
}
}  // namespace halvex::common
