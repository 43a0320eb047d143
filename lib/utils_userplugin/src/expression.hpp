#pragma once
// The node interfaces of a plug-in's expression trees. A tree exists once per element type T of the input cube
// (unsigned char, unsigned short, unsigned int, float); calculation values are of type V (float) and display
// images of type D (unsigned char).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <halvex/data/fwd.hpp>
#include <halvex/data/types/foreign_delete.hpp>
#include <halvex/userplugin/expression_data.hpp>

namespace halvex::userplugin {
/// What a tree's construction keeps beside its evaluate blocks. Building, invalidating, evaluating and destroying a
/// tree recurse once per level, through its blocks as well; with these, construction refuses a block that names
/// itself and a tree nesting deeper than `max_document_depth` levels instead of recursing until the stack is gone,
/// and a tree of more calculations than a document can spell out (correlators build their reference blocks anew,
/// so blocks of correlators would multiply without end).
struct build_state {
    std::set<std::string> building;              // ids of the blocks whose calculations are being built
    std::map<std::string, std::size_t> heights;  // levels of each built block's calculation, through blocks
    std::size_t depth = 0;                       // level of the calculation being built
    std::size_t deepest = 0;                     // deepest level reached since the innermost block began
    std::size_t nodes = 0;                       // calculations built so far, a shared block's once per use
    std::map<std::string, std::size_t> sizes;    // calculations of each built block, counted as `nodes` counts
};

/// A calculation node. Built on the loading thread; afterwards evaluated by one thread at a time, which the
/// tree's ownership guarantees as long as one caller evaluates a tree at a time.
template <typename V, typename T>
class expression_interface : public data::ForeignDelete {
public:
    /// An evaluate block, shared by every variable that names it and by the tree's map.
    struct storage_element {
        std::mutex mutex;  // guards `cached` and the evaluation of `expression` that fills it
        std::unique_ptr<expression_interface> expression;
        std::shared_ptr<const ExpressionData<V>> cached;  // the block's value in the current pass; empty when stale
    };
    /// Evaluate blocks by id; one map per tree, filled while the tree is built. A block enters the map only once
    /// its calculation is built.
    class storage_type : public std::map<std::string, std::shared_ptr<storage_element>> {
    public:
        build_state construction;
    };

    /// The node as formula text.
    virtual std::string to_string() const = 0;
    /// The node's current value; `cube_changed` is true when the cube's extents or wavelengths differ from those
    /// of the tree's previous evaluation (and on its first).
    virtual std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const = 0;
    /// Marks the node and everything below it out of date.
    virtual void invalidateBuffers() const = 0;
    /// Adds to `bands` the channels of `cube` (some perhaps listed twice, or at or past its channel count) that the
    /// node's evaluation reads from the cube's own values, and returns true; returns false when it may read any
    /// of them. The host route converts only the listed channels of a cube whose every output answers.
    virtual bool cube_bands(const data::Cube& cube, std::vector<std::uint32_t>& bands) const
    {
        (void)cube;
        (void)bands;
        return false;
    }

protected:
    expression_interface() = default;
};

/// The common base of the calculation nodes: a result cache and the flag that marks it stale. A caching node
/// recomputes `result_` only while `dirty_` is set, then clears it.
template <typename V, typename T>
class Expression : public expression_interface<V, T> {
public:
    void invalidateBuffers() const override { dirty_ = true; }

    /// The cached result; empty until evaluation makes one, unless the node's constructor does.
    const std::shared_ptr<ExpressionData<V>>& result() const noexcept { return result_; }
    /// Whether `result` is out of date.
    bool dirty() const noexcept { return dirty_; }

protected:
    Expression() = default;

    // Changed by the const evaluation: a node is evaluated by one thread at a time.
    mutable std::shared_ptr<ExpressionData<V>> result_;
    mutable bool dirty_ = true;
};

/// A display node: draws the image of an image output.
template <typename D>
class GenDisplay : public data::ForeignDelete {
public:
    /// The display's current image.
    virtual std::shared_ptr<ExpressionData<D>> evaluate(const data::Cube* cube, bool cube_changed) const = 0;
    /// Passes the invalidation on to the display's calculations.
    virtual void invalidateBuffers() const = 0;
    /// The display as formula text.
    virtual std::string to_string() const = 0;

protected:
    GenDisplay() = default;
};

/// The extents {columns, rows, channels} of a node's one-number result.
inline constexpr std::uint64_t one_element_shape[3] = {1, 1, 1};

/// Shorthands of the tree for cubes of element type T.
template <typename T>
using node_ptr = std::unique_ptr<expression_interface<float, T>>;
template <typename T>
using storage_t = typename expression_interface<float, T>::storage_type;
}  // namespace halvex::userplugin
