#pragma once
#include <map>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/data/types/generic_data.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// The display of a `labeled` element: a label image (its first child's calculation) painted with one colour per
/// label value; labels without a colour are black.
template <typename V, typename T, typename D>
class LabeledDisplay final : public GenDisplay<D> {
public:
    struct color {
        D r = 0;
        D g = 0;
        D b = 0;
        bool operator==(const color&) const = default;
    };

    /// Fills the colour table from the `assign` children in document order (the last colour of a label wins), then
    /// builds the calculation of the first child. An `assign`'s colour is the text of the input of type "color"
    /// that `ref_color` names, else its `color`; a `ref_color` naming anything else logs "tried to assign
    /// non-color as color (labeled display)" and makes no entry. A colour text without hexadecimal digits after
    /// its first character, the empty text included, gives black. The factory's exceptions pass through.
    LabeledDisplay(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~LabeledDisplay() override;

    /// The label calculation's value painted by assignColors into the display's picture (a new one when the cube
    /// changed), every time anew, on the CPU.
    std::shared_ptr<ExpressionData<D>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Paints pixel i of `out` with the colour of the label of value i of `in`: the value truncated toward zero
    /// to 32 bits (0 outside their range), its low 8 bits; black for a label without a colour and for NaN. Throws
    /// exception_unspecified "Invalid input format." (`in` not one channel), "Invalid output format." (`out` not
    /// three) or "Input / output resolution mismatch." (other pixel counts).
    void assignColors(const data::GenericData<V>* in, data::GenericData<D>* out) const;
    /// Passes the invalidation on to the label calculation.
    void invalidateBuffers() const override;
    /// "{Index: <index>", then "      ; \n<label> => (<r>,<g>,<b>)" per label in ascending order, then "}".
    std::string to_string() const override;

    const expression_interface<V, T>& index() const noexcept { return *index_; }
    /// Colour by label; the key is the `channel` attribute's low 8 bits.
    const std::map<unsigned char, color>& label_colors() const noexcept { return label_colors_; }

private:
    std::unique_ptr<expression_interface<V, T>> index_;
    std::map<unsigned char, color> label_colors_;
    mutable std::shared_ptr<ExpressionData<D>> result_;  // changed by the const evaluation (one thread at a time)
};

extern template class LabeledDisplay<float, unsigned char, unsigned char>;
extern template class LabeledDisplay<float, unsigned short, unsigned char>;
extern template class LabeledDisplay<float, unsigned int, unsigned char>;
extern template class LabeledDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
