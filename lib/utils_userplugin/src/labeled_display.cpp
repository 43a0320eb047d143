#include "labeled_display.hpp"

#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "document_lookup.hpp"
#include "expression_factory.hpp"

namespace halvex::userplugin {
namespace {
// The colour text of an `assign`; none when it has no colour (nothing to log) or names no colour input (logged).
std::optional<std::string_view> color_text(const pugi::xml_node& root, const pugi::xml_node& assign)
{
    if (const pugi::xml_attribute reference = assign.attribute("ref_color")) {
        const pugi::xml_node input = child_by_id(root, "input", reference.value());
        if (!has_type(input, "color")) {
            log_warning(translate("tried to assign non-color as color (labeled display)"), "vurex_libs");
            return std::nullopt;
        }
        return std::string_view(input.text().get());
    }
    if (const pugi::xml_attribute color = assign.attribute("color")) {
        return std::string_view(color.value());
    }
    return std::nullopt;
}

// The hexadecimal number after the first character (which is taken for the "#" whatever it is); 0 when there is
// none.
int color_number(std::string_view text)
{
    int number = 0;
    if (!text.empty()) {
        std::istringstream stream{std::string(text.substr(1))};
        stream >> std::hex >> number;
    }
    return number;
}

// A colour component in the display's range. The number's parts exceed 0 to 255 only for texts of more than six
// digits or with a sign, which a referenced input can hold; such parts wrap to 8 bits as channel keys do.
template <typename D>
D component(int part)
{
    const double scaled = part / 255.0 * static_cast<double>(std::numeric_limits<D>::max());
    return static_cast<D>(static_cast<int>(scaled));
}
}  // namespace

template <typename V, typename T, typename D>
LabeledDisplay<V, T, D>::LabeledDisplay(const pugi::xml_node& root, const pugi::xml_node& element,
                                        storage_t<T>& storage)
{
    for (const pugi::xml_node& assign : element.children("assign")) {
        const auto key = static_cast<unsigned char>(std::strtol(assign.attribute("channel").value(), nullptr, 10));
        const std::optional<std::string_view> text = color_text(root, assign);
        if (!text) {
            continue;
        }
        const int number = color_number(*text);
        label_colors_[key] = {component<D>(number / 65536), component<D>((number / 256) % 256),
                              component<D>(number % 256)};
    }
    index_ = expression_factory<V, T>(root, element.first_child(), storage);
}

template <typename V, typename T, typename D>
LabeledDisplay<V, T, D>::~LabeledDisplay() = default;

template <typename V, typename T, typename D>
std::shared_ptr<ExpressionData<D>> LabeledDisplay<V, T, D>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine paints the label image here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T, typename D>
void LabeledDisplay<V, T, D>::invalidateBuffers() const
{
    index_->invalidateBuffers();
}

template <typename V, typename T, typename D>
std::string LabeledDisplay<V, T, D>::to_string() const
{
    std::string text = "{Index: " + index_->to_string();
    for (const auto& [label, color] : label_colors_) {
        text += "      ; \n" + std::to_string(label) + " => (" + std::to_string(color.r) + "," +
                std::to_string(color.g) + "," + std::to_string(color.b) + ")";
    }
    return text + "}";
}

template class LabeledDisplay<float, unsigned char, unsigned char>;
template class LabeledDisplay<float, unsigned short, unsigned char>;
template class LabeledDisplay<float, unsigned int, unsigned char>;
template class LabeledDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
