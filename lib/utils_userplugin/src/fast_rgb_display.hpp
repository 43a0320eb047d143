#pragma once
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/data/types/generic_data.hpp>

#include "expression.hpp"

namespace halvex::userplugin {
/// The display of a `fast_rgb` element: each colour channel the average of the bands between two wavelength
/// inputs, from the cube or from the calculation of its child, with optional brightness normalisation.
template <typename V, typename T, typename D>
class FastRGBDisplay final : public GenDisplay<D> {
public:
    /// Reads `red_min`, `red_max`, `green_min`, `green_max`, `blue_min` and `blue_max` from the wavelength inputs
    /// they name and `normalization` from the scalar input it names (each as an integer, each only when the
    /// attribute is present), logs "FastRGB initialized as: " with the formula text at debug, then builds the
    /// first child, when there is one. Throws exception_xml_error "Error while parsing user plug-in FastRGB, input
    /// linked to '<attribute>' must be of type '<type>'." for the first attribute whose input is missing or of
    /// another type; the factory's exceptions pass through.
    FastRGBDisplay(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage);
    ~FastRGBDisplay() override;

    /// Each colour the mean of its window of bands per pixel, on the GPU (times 255 / 10000, or divided by the
    /// mean of the whole input and times normalization_adjustment_factor x 255, each value clipped to 0 ... 255)
    /// when CUDA is in use, else on the CPU (times 0.0255, the picture stretched so its brightest value is 255
    /// when normalising, or scaled down to it when it exceeds 255), announced once per process by two warnings.
    /// The band table is looked up at the first evaluation only; an invalid colour (both ends far from every band,
    /// or its min above its max, or an input without wavelengths) is 0. Throws exception_invalid_argument "Userplugin
    /// FastRGB input does not match the cube's columns and rows!" for an operand of another size than the cube.
    std::shared_ptr<ExpressionData<D>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Passes the invalidation on to the operand when there is one.
    void invalidateBuffers() const override;
    /// "FastRGBDisplay (RED[<min> - <max>], GREEN[<min> - <max>], BLUE[<min> - <max>])".
    std::string to_string() const override;

    /// Each wavelength is -1 when its attribute is absent.
    int red_min() const noexcept { return red_min_; }
    int red_max() const noexcept { return red_max_; }
    int green_min() const noexcept { return green_min_; }
    int green_max() const noexcept { return green_max_; }
    int blue_min() const noexcept { return blue_min_; }
    int blue_max() const noexcept { return blue_max_; }
    /// False when the attribute is absent.
    bool normalization() const noexcept { return normalization_; }
    /// The calculation the channels are taken from; null when they are taken from the cube.
    const expression_interface<V, T>* operand() const noexcept { return operand_.get(); }

private:
    int red_min_ = -1;
    int red_max_ = -1;
    int green_min_ = -1;
    int green_max_ = -1;
    int blue_min_ = -1;
    int blue_max_ = -1;
    bool normalization_ = false;
    std::unique_ptr<expression_interface<V, T>> operand_;
    // Changed by the const evaluation: a display is evaluated by one thread at a time.
    mutable std::shared_ptr<data::GenericData<unsigned int>> bands_;  // rows red, green, blue of {first, last}
    mutable std::shared_ptr<ExpressionData<D>> result_;
};

extern template class FastRGBDisplay<float, unsigned char, unsigned char>;
extern template class FastRGBDisplay<float, unsigned short, unsigned char>;
extern template class FastRGBDisplay<float, unsigned int, unsigned char>;
extern template class FastRGBDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
