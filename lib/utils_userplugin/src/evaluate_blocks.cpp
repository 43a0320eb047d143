/*
 * Builds the calculations of evaluate blocks, either anew for one caller or once per tree and
 * shared through the storage map. Both routes go through build_block, which marks the id as in
 * progress, hands the block's first child to the factory and records the height and size of what
 * was built. Blocks can name other blocks, so these functions may be re-entered during a build;
 * the counters in storage.construction carry the state across those levels.
 */
#include "evaluate_blocks.hpp"

#include <algorithm>
#include <set>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "document_lookup.hpp"
#include "expression_factory.hpp"
#include "tree_nesting.hpp"

namespace halvex::userplugin {
namespace {
// Marks a block as being built for as long as its calculation is built, also when that fails.
class building_mark {
public:
    building_mark(std::set<std::string>& building, const std::string& id) : building_(building), id_(id)
    {
        // Throwing here means the destructor does not run, so the mark set by the outer build of
        // the same id stays in place until that build unwinds.
        if (!building_.insert(id_).second) {
            throw common::exception_xml_error(
                translate("User plug-in: Algortihm loop detected. Terminating calculation."), 1);
        }
    }
    ~building_mark() { building_.erase(id_); }
    building_mark(const building_mark&) = delete;
    building_mark& operator=(const building_mark&) = delete;

private:
    std::set<std::string>& building_;
    // A reference, not a copy: the id string must outlive the mark.
    const std::string& id_;
};
}  // namespace

template <typename T>
node_ptr<T> build_block(const pugi::xml_node& root, const std::string& id, storage_t<T>& storage)
{
    build_state& state = storage.construction;
    const building_mark mark(state.building, id);
    const pugi::xml_node block = child_by_id(root, "evaluate", id);
    // The block's height is the deepest level reached while it is built; the levels of the blocks around it go on
    // from there. A failure ends the whole tree, so nothing needs restoring then.
    const std::size_t around = state.deepest;
    const std::size_t nodes_before = state.nodes;
    // Example: at depth 2 with deepest 5, this resets deepest to 2. If the build reaches level 4,
    // the height is 4 - 2 = 2, and deepest then returns to max(5, 4) = 5.
    state.deepest = state.depth;
    auto expression = expression_factory<float, T>(root, block.first_child(), storage);
    state.heights[id] = state.deepest - state.depth;
    // Counts the nodes added since the block began, including those of blocks used inside it.
    state.sizes[id] = state.nodes - nodes_before;
    state.deepest = std::max(around, state.deepest);
    return expression;
}

template <typename T>
std::shared_ptr<typename expression_interface<float, T>::storage_element>
share_block(const pugi::xml_node& root, const std::string& id, storage_t<T>& storage)
{
    if (const auto entry = storage.find(id); entry != storage.end()) {
        // Nothing is rebuilt on reuse, so the recorded figures stand in for the build. Both at()
        // calls find their id, because build_block records them before the block enters the map.
        reach_below(storage.construction, storage.construction.heights.at(id), storage.construction.sizes.at(id));
        return entry->second;
    }
    auto expression = build_block<T>(root, id, storage);
    auto element = std::make_shared<typename expression_interface<float, T>::storage_element>();
    element->expression = std::move(expression);
    // Entered only after a successful build; until then a block that refers to itself meets the
    // mark in build_block, not a half-built element.
    storage[id] = element;
    return element;
}

#define HALVEX_EVALUATE_BLOCKS(T)                                                                                      \
    template node_ptr<T> build_block<T>(const pugi::xml_node&, const std::string&, storage_t<T>&);                     \
    template std::shared_ptr<expression_interface<float, T>::storage_element> share_block<T>(                          \
        const pugi::xml_node&, const std::string&, storage_t<T>&);
// The template bodies live in this source file, so each cube element type needs its own line here
// to be linkable elsewhere.
HALVEX_EVALUATE_BLOCKS(unsigned char)
HALVEX_EVALUATE_BLOCKS(unsigned short)
HALVEX_EVALUATE_BLOCKS(unsigned int)
HALVEX_EVALUATE_BLOCKS(float)
#undef HALVEX_EVALUATE_BLOCKS
}  // namespace halvex::userplugin
