#include "count_node.hpp"

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "expression_factory.hpp"

namespace halvex::userplugin {
template <typename V, typename T>
Count<V, T>::Count(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    const pugi::xml_attribute target = element.attribute("target");
    if (!target) {
        throw common::exception_xml_error(translate("Error while parsing user plug-in, invalid XML data."), 1);
    }
    target_ = static_cast<V>(target.as_double(0.0));
    this->result_ = std::make_shared<ExpressionData<V>>(one_element_shape, true);
    operand_ = expression_factory<V, T>(root, element.first_child(), storage);
}

template <typename V, typename T>
Count<V, T>::~Count() = default;

template <typename V, typename T>
std::string Count<V, T>::to_string() const
{
    return "count(" + operand_->to_string() + " == " + std::to_string(static_cast<double>(target_)) + ")";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Count<V, T>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine counts the matching values here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T>
void Count<V, T>::invalidateBuffers() const
{
    operand_->invalidateBuffers();
    this->dirty_ = true;
}

template class Count<float, unsigned char>;
template class Count<float, unsigned short>;
template class Count<float, unsigned int>;
template class Count<float, float>;
}  // namespace halvex::userplugin
