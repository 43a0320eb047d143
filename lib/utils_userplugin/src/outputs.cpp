/*
 * Builds the outputs of a plug-in from their XML elements and forwards evaluation to what each one
 * holds. A data output wraps the calculation of its first child, while an image output wraps a
 * display chosen by which child elements are present. The shared base reads the id and the show
 * flag, and the derived classes pass text, evaluation and invalidation on to the wrapped object
 * without caching anything themselves.
 */
#include "outputs.hpp"

#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "expression_factory.hpp"
#include "fast_rgb_display.hpp"
#include "gray_display.hpp"
#include "labeled_display.hpp"
#include "rgb_display.hpp"

namespace halvex::userplugin {
namespace {
// The display an image output draws: gray, labeled, RGB (all three channels present) or fast RGB, the first of
// these that `element` has a child for.
template <typename D, typename V, typename T>
std::unique_ptr<GenDisplay<D>> make_display(const pugi::xml_node& root, const pugi::xml_node& element,
                                            storage_t<T>& storage)
{
    // The order of these tests is the precedence: an element with both `gray` and `labeled`
    // children is drawn as gray, and the other child is never parsed.
    if (const pugi::xml_node gray = element.child("gray")) {
        return std::make_unique<GrayDisplay<V, T, D>>(root, gray, storage);
    }
    if (const pugi::xml_node labeled = element.child("labeled")) {
        return std::make_unique<LabeledDisplay<V, T, D>>(root, labeled, storage);
    }
    const pugi::xml_node red = element.child("R");
    const pugi::xml_node green = element.child("G");
    const pugi::xml_node blue = element.child("B");
    // An incomplete set of channels is not an error by itself. With only `R` and `G` the search
    // goes on to `fast_rgb`, and the exception follows only if that is absent too.
    if (red && green && blue) {
        // Separate statements fix the build order as red, green, blue. As arguments of one call
        // the factories could run in any order, though they share `storage` and may throw.
        auto red_expression = expression_factory<V, T>(root, red.first_child(), storage);
        auto green_expression = expression_factory<V, T>(root, green.first_child(), storage);
        auto blue_expression = expression_factory<V, T>(root, blue.first_child(), storage);
        return std::make_unique<RGBDisplay<V, T, D>>(std::move(red_expression), std::move(green_expression),
                                                     std::move(blue_expression));
    }
    if (const pugi::xml_node fast_rgb = element.child("fast_rgb")) {
        return std::make_unique<FastRGBDisplay<V, T, D>>(root, fast_rgb, storage);
    }
    throw common::exception_xml_error(translate("Failed to initialize user plug-in"), 1);
}
}  // namespace

template <typename V, typename T>
Output<V, T>::Output(const pugi::xml_node& element, std::uint8_t kind) : kind_(kind)
{
    // A missing attribute leaves the member at its initial value; the fallback arguments of the
    // conversions do not come into play then.
    if (const pugi::xml_attribute id = element.attribute("id")) {
        id_ = id.as_string("");
    }
    if (const pugi::xml_attribute show = element.attribute("show")) {
        show_ = show.as_bool(false);
    }
}

// The base is initialized first, so the id and show flag are read before the factory runs. An
// exception from the factory leaves no output behind.
template <typename V, typename T>
Output_data<V, T>::Output_data(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
    : Output<V, T>(element, output_data), expression_(expression_factory<V, T>(root, element.first_child(), storage))
{
}

template <typename V, typename T>
Output_data<V, T>::~Output_data() = default;

template <typename V, typename T>
std::string Output_data<V, T>::to_string() const
{
    return this->id() + "(output_variable) := " + expression_->to_string();
}

// The typed result is returned as a pointer to its interface and shares ownership with the
// calculation, so no values are copied here.
template <typename V, typename T>
std::shared_ptr<const IExpressionData> Output_data<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    return expression_->evaluate(cube, cube_changed);
}

template <typename V, typename T>
void Output_data<V, T>::invalidateBuffers() const
{
    expression_->invalidateBuffers();
}

template <typename D, typename V, typename T>
Output_image<D, V, T>::Output_image(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
    : Output<V, T>(element, output_image), display_(make_display<D, V, T>(root, element, storage))
{
}

template <typename D, typename V, typename T>
Output_image<D, V, T>::~Output_image() = default;

template <typename D, typename V, typename T>
std::string Output_image<D, V, T>::to_string() const
{
    return this->id() + "(img) := " + display_->to_string();
}

// Gray and labeled displays repaint the same picture while the cube is unchanged, so a caller that
// keeps this pointer sees its pixels change at the next evaluation.
template <typename D, typename V, typename T>
std::shared_ptr<const IExpressionData> Output_image<D, V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    return display_->evaluate(cube, cube_changed);
}

template <typename D, typename V, typename T>
void Output_image<D, V, T>::invalidateBuffers() const
{
    display_->invalidateBuffers();
}

// Member definitions live in this source file, so each pixel type T needs its explicit
// instantiations here for other sources to link. Calculations are instantiated in float and
// pictures in unsigned char. A further T also needs the display and operator templates
// instantiated for it.
#define HALVEX_OUTPUTS(T)                                                                                              \
    template class Output<float, T>;                                                                                   \
    template class Output_data<float, T>;                                                                              \
    template class Output_image<unsigned char, float, T>;
HALVEX_OUTPUTS(unsigned char)
HALVEX_OUTPUTS(unsigned short)
HALVEX_OUTPUTS(unsigned int)
HALVEX_OUTPUTS(float)
#undef HALVEX_OUTPUTS
}  // namespace halvex::userplugin
