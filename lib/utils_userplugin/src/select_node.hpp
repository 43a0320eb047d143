#pragma once
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// A `select` element: where its first calculation is at most `threshold`, the value of the second, elsewhere that
/// of the third.
template <typename V, typename T>
class Select final : public Expression<V, T> {
public:
    /// Takes `threshold` from the input of that id when there is one (it must be a scalar), else reads the
    /// attribute as a number; then builds the first three child nodes in document order. Throws
    /// exception_xml_error "Operand 'Select' is missing attribute 'threshold'!", "Error while parsing user plug-in
    /// Select, input linked to 'threshold' must be of type 'scalar'.", and "Operator Select has wrong number of
    /// sub operands!" when the element has not exactly three child nodes (after building up to three); the
    /// factory's exceptions pass through.
    Select(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~Select() override;

    /// "Select CUDA (threshold=<threshold>)"; the operands are not shown.
    std::string to_string() const override;
    std::shared_ptr<const ExpressionData<V>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Marks the node stale, then the selector, the low and the high operand.
    void invalidateBuffers() const override;

    V threshold() const noexcept { return threshold_; }
    const expression_interface<V, T>& selector() const noexcept { return *selector_; }
    const expression_interface<V, T>& low_operand() const noexcept { return *low_operand_; }
    const expression_interface<V, T>& high_operand() const noexcept { return *high_operand_; }

private:
    V threshold_ = -1;
    std::unique_ptr<expression_interface<V, T>> selector_;
    std::unique_ptr<expression_interface<V, T>> low_operand_;
    std::unique_ptr<expression_interface<V, T>> high_operand_;
};

extern template class Select<float, unsigned char>;
extern template class Select<float, unsigned short>;
extern template class Select<float, unsigned int>;
extern template class Select<float, float>;
}  // namespace halvex::userplugin
