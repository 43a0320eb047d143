/*
 * Bounds a tree while it is built, through counters in the shared build_state: depth follows the
 * current level, while nodes and deepest only grow.
 */
#include "tree_nesting.hpp"

#include <algorithm>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/userplugin/userplugin.hpp>

namespace halvex::userplugin {
namespace {
// A message with its bound filled in; such texts have no catalogue entry of their own.
[[noreturn]] void refuse(const char* format, std::size_t bound)
{
    throw common::exception_xml_error(to_wmsg(get_msgid(wformat(translate(format)) % bound)), 1);
}

void reach(build_state& state, std::size_t level)
{
    if (level > max_document_depth) {
        refuse("User plug-in nests calculations deeper than {1} levels.", max_document_depth);
    }
    state.deepest = std::max(state.deepest, level);
}
}  // namespace

nesting_level::nesting_level(build_state& state) : state_(state)
{
    if (state_.nodes == max_tree_nodes) {
        refuse("User plug-in builds more than {1} calculations.", max_tree_nodes);
    }
    // Both checks come before the counters change: a throwing constructor runs no destructor, so a
    // raised depth would never be lowered again.
    reach(state_, state_.depth + 1);
    ++state_.nodes;
    ++state_.depth;
}

// Only the depth is given back; the node stays counted.
nesting_level::~nesting_level()
{
    --state_.depth;
}

void reach_below(build_state& state, std::size_t levels, std::size_t nodes)
{
    reach(state, state.depth + levels);
    // Compared by subtraction, as state.nodes + nodes could wrap around; this relies on
    // state.nodes never exceeding the bound.
    if (nodes > max_tree_nodes - state.nodes) {
        refuse("User plug-in builds more than {1} calculations.", max_tree_nodes);
    }
    state.nodes += nodes;
}
}  // namespace halvex::userplugin
