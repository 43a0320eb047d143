/*
 * Draws one calculation through a colour map into an RGB picture. The constructor settles the
 * colour map first, from the element or the input it refers to, and then builds the calculation
 * from the first child. Each evaluation fetches the calculation's value, which may be cached
 * further down, and maps it again into a picture kept between calls.
 */
#include "gray_display.hpp"

#include <string>
#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data_helper.hpp>

#include "document_lookup.hpp"
#include "expression_factory.hpp"

namespace halvex::userplugin {
namespace {
template <typename D, typename V>
std::unique_ptr<IColormap<D, V>> colormap_of(const pugi::xml_node& root, const pugi::xml_node& element)
{
    // The colour map and its scale come from one element: the display's own, or the input it names.
    pugi::xml_node source = element;
    std::string name;
    // Presence decides, not content: an empty `colormap` attribute still keeps `ref_colormap` from
    // being looked at.
    if (const pugi::xml_attribute colormap = element.attribute("colormap")) {
        name = colormap.value();
    } else {
        source = child_by_id(root, "input", element.attribute("ref_colormap").value());
        if (!source) {
            return make_colormap<D, V>("", static_cast<V>(0), static_cast<V>(255), false);
        }
        if (std::string_view(source.attribute("type").value()) != "colormap") {
            throw common::exception_xml_error(
                translate("Error while parsing user plug-in, referenced colormap input is not a colormap, invalid "
                          "XML data."),
                1);
        }
        name = source.text().get();
    }
    // An element that was found but lacks `min` and `max` gets the range 0 to 0; the 0 to 255
    // default belongs to the missing input above.
    return make_colormap<D, V>(name, static_cast<V>(source.attribute("min").as_double(0.0)),
                               static_cast<V>(source.attribute("max").as_double(0.0)),
                               source.attribute("discretize").as_bool(false));
}
}  // namespace

template <typename V, typename T, typename D>
GrayDisplay<V, T, D>::GrayDisplay(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
    : colormap_(colormap_of<D, V>(root, element))
{
    // Built in the body, after the colour map, so a wrong colormap reference throws before the
    // factory runs. In the initializer list the declaration order would build the operand first.
    operand_ = expression_factory<V, T>(root, element.first_child(), storage);
}

template <typename V, typename T, typename D>
GrayDisplay<V, T, D>::~GrayDisplay() = default;

template <typename V, typename T, typename D>
std::shared_ptr<ExpressionData<D>> GrayDisplay<V, T, D>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    // While the cube stays the same, one picture is painted over, so pointers from earlier calls
    // see the new pixels. A changed cube gets a new picture and leaves the old one to its holders.
    if (cube_changed || !result_) {
        result_ = std::make_shared<ExpressionData<D>>(
            computation::GenericDataHelper<D>::allocation::allocate_RGB(cube->data().get(), false));
    }
    const auto value = operand_->evaluate(cube, cube_changed);
    colormap_->calc(value->buffer(), result_->buffer());
    return result_;
}

template <typename V, typename T, typename D>
void GrayDisplay<V, T, D>::invalidateBuffers() const
{
    operand_->invalidateBuffers();
}

template <typename V, typename T, typename D>
std::string GrayDisplay<V, T, D>::to_string() const
{
    return "{Gray: " + operand_->to_string() + " }";
}

template class GrayDisplay<float, unsigned char, unsigned char>;
template class GrayDisplay<float, unsigned short, unsigned char>;
template class GrayDisplay<float, unsigned int, unsigned char>;
template class GrayDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
