#pragma once
// How deep and how large a tree under construction grows, counting through its evaluate blocks.
#include <cstddef>

#include "expression.hpp"

namespace halvex::userplugin {
/// The most calculations one tree holds, a shared block counted at each use: more than the shortest calculation
/// element ("<Eu/>") fits into a document of the largest size.
inline constexpr std::size_t max_tree_nodes = std::size_t{1} << 18;

/// One level of a tree under construction, held while the calculation at that level is built. Throws
/// exception_xml_error "User plug-in nests calculations deeper than 256 levels." (the document depth bound) when
/// the level lies deeper, and "User plug-in builds more than 262144 calculations." when the tree would hold more
/// than `max_tree_nodes`.
class nesting_level {
public:
    explicit nesting_level(build_state& state);
    ~nesting_level();
    nesting_level(const nesting_level&) = delete;
    nesting_level& operator=(const nesting_level&) = delete;

private:
    build_state& state_;
};

/// Records that the calculation being built reaches `levels` below its own level and holds `nodes` more
/// calculations, through a block built before; throws as `nesting_level` when that lies deeper than the bound or
/// the tree, each use of a block counted in full, would hold more than `max_tree_nodes`. Every walk over a tree
/// (invalidation, the bands it reads) passes a shared block once per use: a chain of blocks that each name the
/// next twice would otherwise cost time doubling with each link.
void reach_below(build_state& state, std::size_t levels, std::size_t nodes);
}  // namespace halvex::userplugin
