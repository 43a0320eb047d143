#include "select_node.hpp"

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "document_lookup.hpp"
#include "expression_factory.hpp"

namespace halvex::userplugin {
template <typename V, typename T>
Select<V, T>::Select(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    const pugi::xml_attribute threshold = element.attribute("threshold");
    if (!threshold) {
        throw common::exception_xml_error(translate("Operand 'Select' is missing attribute 'threshold'!"), 1);
    }
    if (const pugi::xml_node input = child_by_id(root, "input", threshold.value())) {
        if (!has_type(input, "scalar")) {
            throw_linked_input_error("Select", "threshold", "scalar");
        }
        threshold_ = input.text().as_float(0.0F);
    } else {
        threshold_ = threshold.as_float(0.0F);
    }
    std::unique_ptr<expression_interface<V, T>>* const operands[] = {&selector_, &low_operand_, &high_operand_};
    std::size_t count = 0;
    for (const pugi::xml_node& child : element.children()) {
        if (count < std::size(operands)) {
            *operands[count] = expression_factory<V, T>(root, child, storage);
        }
        ++count;
    }
    if (count != std::size(operands)) {
        throw common::exception_xml_error(translate("Operator Select has wrong number of sub operands!"), 1);
    }
}

template <typename V, typename T>
Select<V, T>::~Select() = default;

template <typename V, typename T>
std::string Select<V, T>::to_string() const
{
    return "Select CUDA (threshold=" + std::to_string(static_cast<double>(threshold_)) + ")";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Select<V, T>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine runs the selection kernel here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T>
void Select<V, T>::invalidateBuffers() const
{
    this->dirty_ = true;
    selector_->invalidateBuffers();
    low_operand_->invalidateBuffers();
    high_operand_->invalidateBuffers();
}

template class Select<float, unsigned char>;
template class Select<float, unsigned short>;
template class Select<float, unsigned int>;
template class Select<float, float>;
}  // namespace halvex::userplugin
