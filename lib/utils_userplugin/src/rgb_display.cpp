#include "rgb_display.hpp"

#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::userplugin {
template <typename V, typename T, typename D>
RGBDisplay<V, T, D>::RGBDisplay(node_ptr<T> red_expression, node_ptr<T> green_expression, node_ptr<T> blue_expression)
    : red_expression_(std::move(red_expression)), green_expression_(std::move(green_expression)),
      blue_expression_(std::move(blue_expression))
{
}

template <typename V, typename T, typename D>
RGBDisplay<V, T, D>::~RGBDisplay() = default;

template <typename V, typename T, typename D>
std::shared_ptr<ExpressionData<D>> RGBDisplay<V, T, D>::evaluate(const data::Cube*, bool) const
{
    // TODO: remove once the evaluation engine merges the three channels here.
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

template <typename V, typename T, typename D>
void RGBDisplay<V, T, D>::invalidateBuffers() const
{
    red_expression_->invalidateBuffers();
    green_expression_->invalidateBuffers();
    blue_expression_->invalidateBuffers();
}

template <typename V, typename T, typename D>
std::string RGBDisplay<V, T, D>::to_string() const
{
    return "{R => " + red_expression_->to_string() + ",\n     G => " + green_expression_->to_string() +
           ",\n     B => " + blue_expression_->to_string() + "}";
}

template class RGBDisplay<float, unsigned char, unsigned char>;
template class RGBDisplay<float, unsigned short, unsigned char>;
template class RGBDisplay<float, unsigned int, unsigned char>;
template class RGBDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
