#include "fast_rgb_display.hpp"

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "document_lookup.hpp"
#include "expression_factory.hpp"

namespace halvex::userplugin {
template <typename V, typename T, typename D>
FastRGBDisplay<V, T, D>::FastRGBDisplay(const pugi::xml_node& root, const pugi::xml_node& element,
                                        storage_t<T>& storage)
{
    const struct {
        const char* attribute;
        int* field;
    } wavelengths[] = {{"red_min", &red_min_},     {"red_max", &red_max_},   {"green_min", &green_min_},
                       {"green_max", &green_max_}, {"blue_min", &blue_min_}, {"blue_max", &blue_max_}};
    for (const auto& [attribute, field] : wavelengths) {
        if (element.attribute(attribute)) {
            *field = linked_input(root, element, "FastRGB", attribute, "wavelength").text().as_int(0);
        }
    }
    if (element.attribute("normalization")) {
        normalization_ = linked_input(root, element, "FastRGB", "normalization", "scalar").text().as_int(0) != 0;
    }
    log_debug("FastRGB initialized as: " + to_string());
    if (const pugi::xml_node child = element.first_child()) {
        operand_ = expression_factory<V, T>(root, child, storage);
    }
}

template <typename V, typename T, typename D>
FastRGBDisplay<V, T, D>::~FastRGBDisplay() = default;

template <typename V, typename T, typename D>
std::shared_ptr<ExpressionData<D>> FastRGBDisplay<V, T, D>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine runs the fast RGB kernel here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T, typename D>
void FastRGBDisplay<V, T, D>::invalidateBuffers() const
{
    if (operand_) {
        operand_->invalidateBuffers();
    }
}

template <typename V, typename T, typename D>
std::string FastRGBDisplay<V, T, D>::to_string() const
{
    return "FastRGBDisplay (RED[" + std::to_string(red_min_) + " - " + std::to_string(red_max_) + "], GREEN[" +
           std::to_string(green_min_) + " - " + std::to_string(green_max_) + "], BLUE[" + std::to_string(blue_min_) +
           " - " + std::to_string(blue_max_) + "])";
}

template class FastRGBDisplay<float, unsigned char, unsigned char>;
template class FastRGBDisplay<float, unsigned short, unsigned char>;
template class FastRGBDisplay<float, unsigned int, unsigned char>;
template class FastRGBDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
