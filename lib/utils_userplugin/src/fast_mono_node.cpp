#include "fast_mono_node.hpp"

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "document_lookup.hpp"
#include "expression_factory.hpp"

namespace halvex::userplugin {
namespace {
// The integer text of the input `attribute` names, which must be of type `type`.
int linked_integer(const pugi::xml_node& root, const pugi::xml_node& element, const char* attribute, const char* type)
{
    return linked_input(root, element, "FastMono", attribute, type).text().as_int(0);
}
}  // namespace

template <typename V, typename T>
FastMono<V, T>::FastMono(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    if (element.attribute("wl_min")) {
        wl_min_ = linked_integer(root, element, "wl_min", "wavelength");
    }
    if (element.attribute("wl_max")) {
        wl_max_ = linked_integer(root, element, "wl_max", "wavelength");
    }
    if (element.attribute("normalize")) {
        normalize_ = linked_integer(root, element, "normalize", "scalar") != 0;
    }
    if (const pugi::xml_node child = element.first_child()) {
        operand_ = expression_factory<V, T>(root, child, storage);
    }
}

template <typename V, typename T>
FastMono<V, T>::~FastMono() = default;

template <typename V, typename T>
std::string FastMono<V, T>::to_string() const
{
    return "Mono CUDA (from=" + std::to_string(wl_min_) + " to=" + std::to_string(wl_max_) + ")";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> FastMono<V, T>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine runs the mono kernel here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T>
void FastMono<V, T>::invalidateBuffers() const
{
    this->dirty_ = true;
    if (operand_) {
        operand_->invalidateBuffers();
    }
}

template class FastMono<float, unsigned char>;
template class FastMono<float, unsigned short>;
template class FastMono<float, unsigned int>;
template class FastMono<float, float>;
}  // namespace halvex::userplugin
