#pragma once
// The leaves of a tree that need no input: a literal number, the automatic constants and the input cube.
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// A literal number (element `value`), held in a one-element result made at construction and rewritten once per
/// evaluation pass.
template <typename V, typename T>
class Value final : public Expression<V, T> {
public:
    explicit Value(V value);
    ~Value() override;

    /// The value as printf "%f" prints it.
    std::string to_string() const override;
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Reads no channel.
    bool cube_bands(const data::Cube&, std::vector<std::uint32_t>&) const override { return true; }

    V value() const noexcept { return value_; }

private:
    V value_;
};

/// An automatic constant (elements `rangemax`, `Eu`, `Ref100`): the largest value of the cube's bit depth,
/// Euler's number or 10000.
template <typename V, typename T>
class AutoValue final : public Expression<V, T> {
public:
    enum constant_kind : std::int32_t {
        range_max = 0,
        euler = 1,
        ref100 = 2,
    };

    /// Only `element`'s name is read; the factory builds this node for the three names only.
    AutoValue(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~AutoValue() override;

    /// "RangeMax", "Eu" or "Ref100".
    std::string to_string() const override;
    /// Writes the constant when the node is stale; the cube is read only for `rangemax`.
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Reads no channel.
    bool cube_bands(const data::Cube&, std::vector<std::uint32_t>&) const override { return true; }

    constant_kind kind() const noexcept { return kind_; }

private:
    constant_kind kind_ = range_max;
};

/// The input cube (element `cube`).
template <typename V, typename T>
class CubeExpression final : public Expression<V, T> {
public:
    CubeExpression();
    ~CubeExpression() override;

    /// "input cube".
    std::string to_string() const override;
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
};

/// The node of a `value` element: its text read as a number, 0 when it has none.
template <typename V, typename T>
std::unique_ptr<expression_interface<V, T>> make_value(const pugi::xml_node& element);
}  // namespace halvex::userplugin
