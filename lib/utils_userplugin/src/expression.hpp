#pragma once
// The node interfaces of a plug-in's expression trees. A tree exists once per element type T of the input cube
// (unsigned char, unsigned short, unsigned int, float); calculation values are of type V (float) and display
// images of type D (unsigned char).
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <halvex/data/fwd.hpp>
#include <halvex/data/types/foreign_delete.hpp>
#include <halvex/userplugin/expression_data.hpp>

namespace halvex::userplugin {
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
    /// Evaluate blocks by id; one map per tree, filled while the tree is built.
    using storage_type = std::map<std::string, std::shared_ptr<storage_element>>;

    /// The node as formula text.
    virtual std::string to_string() const = 0;
    /// The node's current value; `cube_changed` is true when the cube's extents or wavelengths differ from those
    /// of the tree's previous evaluation (and on its first).
    virtual std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const = 0;
    /// Marks the node and everything below it out of date.
    virtual void invalidateBuffers() const = 0;

protected:
    expression_interface() = default;
};

/// The common base of the calculation nodes: a result cache and the flag that marks it stale. A caching node
/// recomputes `result_` only while `dirty_` is set, then clears it.
template <typename V, typename T>
class Expression : public expression_interface<V, T> {
public:
    void invalidateBuffers() const override { dirty_ = true; }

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

/// Shorthands of the tree for cubes of element type T.
template <typename T>
using node_ptr = std::unique_ptr<expression_interface<float, T>>;
template <typename T>
using storage_t = typename expression_interface<float, T>::storage_type;
}  // namespace halvex::userplugin
