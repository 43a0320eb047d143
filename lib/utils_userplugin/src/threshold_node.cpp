/*
 * Keeps the operand's values on one side of a threshold and replaces the others with a default.
 * The constructor reads the settings and builds the operand; evaluate() computes the operand, then
 * fills a slice sized from the cube on the GPU or the CPU. The slice is reused until the cube
 * changes, and the dirty flag decides whether anything is computed at all.
 */
#include "threshold_node.hpp"

#include <algorithm>
#include <cstddef>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/threshold.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data_helper.hpp>

#include "expression_factory.hpp"
#include "gpu_fallback.hpp"

namespace halvex::userplugin {
namespace {
// Shared by both structural checks of the constructor, so a missing threshold and a wrong child
// count give the same message.
[[noreturn]] void refuse()
{
    throw common::exception_xml_error(
        translate("Error while parsing user plug-in, operator Threshold, invalid XML data."), 1);
}

std::ptrdiff_t child_elements(const pugi::xml_node& element)
{
    const auto children = element.children();
    return std::count_if(children.begin(), children.end(),
                         [](const pugi::xml_node& child) { return child.type() == pugi::node_element; });
}
}  // namespace

template <typename V, typename T>
Threshold<V, T>::Threshold(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    const pugi::xml_attribute threshold = element.attribute("threshold");
    if (!threshold) {
        refuse();
    }
    // Read as a literal number and kept in double, so the comparison in evaluate() does not round
    // it to V.
    threshold_ = threshold.as_double(0.0);
    lowpass_ = element.attribute("lowpass").as_bool(false);
    defaultto_ = element.attribute("defaultto").as_double(0.0);
    if (child_elements(element) != 1) {
        refuse();
    }
    operand_ = expression_factory<V, T>(root, element.first_child(), storage);
}

template <typename V, typename T>
Threshold<V, T>::~Threshold() = default;

template <typename V, typename T>
std::string Threshold<V, T>::to_string() const
{
    return (lowpass_ ? "lowpass(" : "highpass(") + operand_->to_string() + " thd " + std::to_string(threshold_) +
           " default_to " + std::to_string(defaultto_) + ")";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Threshold<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    if (!this->dirty_) {
        return this->result_;
    }
    // The cube is needed here for the size of the slice, so a null cube is refused only when a
    // slice has to be allocated.
    if (cube_changed || !this->result_) {
        if (cube == nullptr) {
            throw common::exception_invalid_value(translate("Data has no cube."), 1);
        }
        this->result_ = std::make_shared<ExpressionData<V>>(
            computation::GenericDataHelper<V>::allocation::allocate_slice(cube->data().get()));
    }
    const auto operand = operand_->evaluate(cube, cube_changed);
    const auto& out = this->result_->buffer();
    const std::uint64_t n = out->length();
    // The loop reads one operand value per pixel: an operand with fewer values is refused on both routes.
    if (operand->length() < n) {
        throw common::exception_invalid_argument(
            translate("Threshold operand has fewer values than the cube has pixels."), 1);
    }
    compute_on_gpu_or_cpu(
        [&] { cuda::computation::compute_threshold(operand->get_gendata(), out, threshold_, defaultto_, lowpass_); },
        [&] {
            const auto* in = static_cast<const V*>(operand->get_const_anonymous());
            auto* values = static_cast<V*>(out->memory()->get_mutable());
            const auto fallback = static_cast<V>(defaultto_);
            for (std::uint64_t i = 0; i < n; ++i) {
                // Widened so that the threshold keeps its precision: 0.1F is slightly more than
                // the double 0.1, so a highpass at 0.1 keeps it, while a comparison in float would
                // find the two equal.
                const auto x = static_cast<double>(in[i]);
                // Both comparisons are strict, so a value equal to the threshold becomes the
                // default, as does NaN. With threshold 10 and default 0, the values 9, 10, 11 give
                // 0, 0, 11 as highpass and 9, 0, 0 as lowpass.
                const bool keep = lowpass_ ? x < threshold_ : x > threshold_;
                values[i] = keep ? in[i] : fallback;
            }
        },
        [this] { return to_string(); });
    // Reached only when the computation succeeded; after an exception the next call starts over.
    this->dirty_ = false;
    return this->result_;
}

template <typename V, typename T>
void Threshold<V, T>::invalidateBuffers() const
{
    this->dirty_ = true;
    operand_->invalidateBuffers();
}

template class Threshold<float, unsigned char>;
template class Threshold<float, unsigned short>;
template class Threshold<float, unsigned int>;
template class Threshold<float, float>;
}  // namespace halvex::userplugin
