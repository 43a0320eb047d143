#include "range_node.hpp"

#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "document_lookup.hpp"
#include "expression_factory.hpp"
#include "input_text.hpp"

namespace halvex::userplugin {
namespace {
struct method_row {
    std::string_view name;
    std::string_view prefix;
};
// Indexed by RangeMethod.
constexpr method_row methods[] = {
    {"average", "avg(CUBE("},       {"median", "median(CUBE("}, {"sum", "sum(CUBE("}, {"envelope", "envelope(CUBE("},
    {"integral", "integral(CUBE("}, {"min", "min(CUBE("},       {"max", "max(CUBE("}, {"std", "std(CUBE("},
    {"var", "var(CUBE("},           {"fwhm", "fwhm(CUBE("},
};

// The wavelength of the input `attribute` names; `message` when there is no such wavelength input.
double wavelength_bound(const pugi::xml_node& root, const pugi::xml_node& element, const char* attribute,
                        const char* message)
{
    const pugi::xml_node input = child_by_id(root, "input", element.attribute(attribute).value());
    if (!has_type(input, "wavelength")) {
        throw common::exception_xml_error(translate(message), 1);
    }
    return read_number(input.first_child().value());
}
}  // namespace

template <typename V, typename T>
Range<V, T>::Range(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
    : min_wavelength_(wavelength_bound(root, element, "ref_min", "Error while parsing user plugin, invalid XML data.")),
      max_wavelength_(wavelength_bound(root, element, "ref_max", "Error while parsing user plug-in, invalid XML data."))
{
    if (min_wavelength_ > max_wavelength_) {
        throw common::exception_xml_error(to_wmsg("min > max"), 1);
    }
    if (const pugi::xml_attribute method = element.attribute("method")) {
        const std::string_view name = method.value();
        int index = 0;
        while (index < std::ssize(methods) && methods[index].name != name) {
            ++index;
        }
        if (index == std::ssize(methods)) {
            throw common::exception_xml_error(translate("Error while parsing user plug-in, invalid XML data."), 1);
        }
        method_ = static_cast<RangeMethod>(index);
    }
    // A child is the operand with or without a method named.
    if (const pugi::xml_node child = element.first_child()) {
        operand_ = expression_factory<V, T>(root, child, storage);
    }
}

template <typename V, typename T>
Range<V, T>::~Range() = default;

template <typename V, typename T>
std::string Range<V, T>::to_string() const
{
    const auto index = static_cast<int>(method_);
    if (index < 0 || index >= std::ssize(methods)) {
        return "internalerror";
    }
    return std::string(methods[index].prefix) + std::to_string(min_wavelength_) + " : " +
           std::to_string(max_wavelength_) + " nm))";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Range<V, T>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine resolves the band window and runs the statistic here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T>
void Range<V, T>::invalidateBuffers() const
{
    this->dirty_ = true;
    if (operand_) {
        operand_->invalidateBuffers();
    }
}

template class Range<float, unsigned char>;
template class Range<float, unsigned short>;
template class Range<float, unsigned int>;
template class Range<float, float>;
}  // namespace halvex::userplugin
