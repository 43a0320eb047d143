#pragma once
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "colormaps.hpp"
#include "expression.hpp"

namespace halvex::userplugin {
/// The display of a `gray` element: one calculation drawn through a colour map.
template <typename V, typename T, typename D>
class GrayDisplay final : public GenDisplay<D> {
public:
    /// Takes the colour map from the element's `colormap` attribute with its `min`, `max` and `discretize`, else
    /// from the `input` of type "colormap" that `ref_colormap` names (its text, `min`, `max`, `discretize`), else
    /// gray over 0 to 255; then builds the calculation of the element's first child. Throws exception_xml_error
    /// "Error while parsing user plug-in, referenced colormap input is not a colormap, invalid XML data." when
    /// the named input has another type; the factory's exceptions pass through.
    GrayDisplay(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~GrayDisplay() override;

    /// The calculation's value drawn through the colour map into the display's picture (a new one when the cube
    /// changed), every time anew.
    std::shared_ptr<ExpressionData<D>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Passes the invalidation on to the calculation.
    void invalidateBuffers() const override;
    /// "{Gray: " + the calculation's text + " }".
    std::string to_string() const override;

    const expression_interface<V, T>& operand() const noexcept { return *operand_; }
    const IColormap<D, V>& colormap() const noexcept { return *colormap_; }

private:
    // Declared in this order so the colour map goes first.
    std::unique_ptr<expression_interface<V, T>> operand_;
    std::unique_ptr<IColormap<D, V>> colormap_;
    mutable std::shared_ptr<ExpressionData<D>> result_;  // changed by the const evaluation (one thread at a time)
};

extern template class GrayDisplay<float, unsigned char, unsigned char>;
extern template class GrayDisplay<float, unsigned short, unsigned char>;
extern template class GrayDisplay<float, unsigned int, unsigned char>;
extern template class GrayDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
