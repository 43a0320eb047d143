#include "threshold_node.hpp"

#include <algorithm>
#include <cstddef>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "expression_factory.hpp"

namespace halvex::userplugin {
namespace {
[[noreturn]] void refuse()
{
    throw common::exception_xml_error(
        translate("Error while parsing user plug-in, operator Threshold, invalid XML data."), 1);
}

std::ptrdiff_t child_elements(const pugi::xml_node& element)
{
    const auto children = element.children();
    return std::count_if(children.begin(), children.end(),
                         [](const pugi::xml_node& child) { return child.type() == pugi::node_element; });
}
}  // namespace

template <typename V, typename T>
Threshold<V, T>::Threshold(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    const pugi::xml_attribute threshold = element.attribute("threshold");
    if (!threshold) {
        refuse();
    }
    threshold_ = threshold.as_double(0.0);
    lowpass_ = element.attribute("lowpass").as_bool(false);
    defaultto_ = element.attribute("defaultto").as_double(0.0);
    if (child_elements(element) != 1) {
        refuse();
    }
    operand_ = expression_factory<V, T>(root, element.first_child(), storage);
}

template <typename V, typename T>
Threshold<V, T>::~Threshold() = default;

template <typename V, typename T>
std::string Threshold<V, T>::to_string() const
{
    return (lowpass_ ? "lowpass(" : "highpass(") + operand_->to_string() + " thd " + std::to_string(threshold_) +
           " default_to " + std::to_string(defaultto_) + ")";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Threshold<V, T>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine applies the threshold here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T>
void Threshold<V, T>::invalidateBuffers() const
{
    this->dirty_ = true;
    operand_->invalidateBuffers();
}

template class Threshold<float, unsigned char>;
template class Threshold<float, unsigned short>;
template class Threshold<float, unsigned int>;
template class Threshold<float, float>;
}  // namespace halvex::userplugin
