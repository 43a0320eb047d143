#pragma once
#include <memory>
#include <string>

#include "expression.hpp"

namespace halvex::userplugin {
/// The display of the `R`, `G` and `B` elements: three calculations put into the red, green and blue channels.
/// The image output builds the three calculations and hands them over.
template <typename V, typename T, typename D>
class RGBDisplay final : public GenDisplay<D> {
public:
    /// Takes the three calculations, none of them null.
    RGBDisplay(node_ptr<T> red_expression, node_ptr<T> green_expression, node_ptr<T> blue_expression);
    ~RGBDisplay() override;

    /// The three calculations' values as the red, green and blue of the display's picture (a new one when the cube
    /// changed), each value limited to 0 ... 255 and truncated. With the GPU the calculations run on the calling
    /// thread and the GPU merges them (falling back to the CPU merge, logged with the formula text); without it
    /// they run as three jobs of the plug-in pool, which a waiting pool thread helps with, and the first exception
    /// of a job leaves evaluate. The CPU merge refuses with exception_xml_error "Input / output mismatch." a value
    /// that is not one channel of the picture's columns and rows.
    std::shared_ptr<ExpressionData<D>> evaluate(const data::Cube* cube, bool cube_changed) const override;
    /// Passes the invalidation on to the red, green and blue calculations, in this order.
    void invalidateBuffers() const override;
    /// "{R => <red>,\n     G => <green>,\n     B => <blue>}".
    std::string to_string() const override;

    const expression_interface<V, T>& red_expression() const noexcept { return *red_expression_; }
    const expression_interface<V, T>& green_expression() const noexcept { return *green_expression_; }
    const expression_interface<V, T>& blue_expression() const noexcept { return *blue_expression_; }

private:
    // Destroyed blue first, as they were built red first.
    std::unique_ptr<expression_interface<V, T>> red_expression_;
    std::unique_ptr<expression_interface<V, T>> green_expression_;
    std::unique_ptr<expression_interface<V, T>> blue_expression_;
    mutable std::shared_ptr<ExpressionData<D>> result_;  // changed by the const evaluation (one caller at a time)
};

extern template class RGBDisplay<float, unsigned char, unsigned char>;
extern template class RGBDisplay<float, unsigned short, unsigned char>;
extern template class RGBDisplay<float, unsigned int, unsigned char>;
extern template class RGBDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
