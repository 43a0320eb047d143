#include "labeled_display.hpp"

#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include <array>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data_helper.hpp>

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
std::shared_ptr<ExpressionData<D>> LabeledDisplay<V, T, D>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    if (cube_changed || !result_) {
        result_ = std::make_shared<ExpressionData<D>>(
            computation::GenericDataHelper<D>::allocation::allocate_RGB(cube->data().get(), false));
    }
    const auto labels = index_->evaluate(cube, cube_changed);
    assignColors(labels->buffer().get(), result_->buffer().get());
    return result_;
}

template <typename V, typename T, typename D>
void LabeledDisplay<V, T, D>::assignColors(const data::GenericData<V>* in, data::GenericData<D>* out) const
{
    if (in->getChannels() != 1) {
        throw common::exception_unspecified(translate("Invalid input format."), 1);
    }
    if (out->getChannels() != 3) {
        throw common::exception_unspecified(translate("Invalid output format."), 1);
    }
    const std::uint64_t pixels = out->getColumns() * out->getRows();
    if (in->getColumns() * in->getRows() != pixels) {
        throw common::exception_unspecified(translate("Input / output resolution mismatch."), 1);
    }
    // Every label's colour up front: one table read per pixel instead of a map search.
    std::array<color, 256> palette{};
    for (const auto& [label, colour] : label_colors_) {
        palette[label] = colour;
    }
    const auto* values = static_cast<const V*>(in->memory()->get_const());
    auto* rgb = static_cast<D*>(out->memory()->get_mutable());
    for (std::uint64_t i = 0; i < pixels; ++i) {
        const V value = values[i];
        color colour{};
        if (value == value) {  // NaN has no label
            // Outside the 32-bit range the processor's conversion gives the lowest int, whose low bits are 0.
            const bool in_range = value >= V(-2147483648.0) && value < V(2147483648.0);
            const auto label = in_range ? static_cast<std::uint32_t>(static_cast<std::int32_t>(value)) & 0xFFU : 0U;
            colour = palette[label];
        }
        rgb[3 * i] = colour.r;
        rgb[3 * i + 1] = colour.g;
        rgb[3 * i + 2] = colour.b;
    }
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
