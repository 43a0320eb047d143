/*
 * Counts how many values of a child calculation match a target and keeps the number in a
 * one-element result that the constructor allocates. Evaluation pulls the child's values, counts
 * them on the GPU or in a CPU loop, and writes into that same buffer, so a result handed out
 * earlier changes with the next count. The stale flag alone decides whether to recount:
 * invalidateBuffers must run before new data is evaluated, as cube_changed is merely passed to the
 * child.
 */
#include "count_node.hpp"

#include <cmath>
#include <cstdint>
#include <halvex/common/exceptions.hpp>

#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/count.hpp>

#include "expression_factory.hpp"
#include "gpu_fallback.hpp"

namespace halvex::userplugin {
template <typename V, typename T>
Count<V, T>::Count(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    const pugi::xml_attribute target = element.attribute("target");
    if (!target) {
        throw common::exception_xml_error(translate("Error while parsing user plug-in, invalid XML data."), 1);
    }
    // Text that is not a number reads as 0 and is accepted; the check above rejects only an absent
    // attribute.
    target_ = static_cast<V>(target.as_double(0.0));
    this->result_ = std::make_shared<ExpressionData<V>>(one_element_shape, true);
    operand_ = expression_factory<V, T>(root, element.first_child(), storage);
}

template <typename V, typename T>
Count<V, T>::~Count() = default;

template <typename V, typename T>
std::string Count<V, T>::to_string() const
{
    return "count(" + operand_->to_string() + " == " + std::to_string(static_cast<double>(target_)) + ")";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Count<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    if (!this->dirty_) {
        return this->result_;
    }
    const auto operand = operand_->evaluate(cube, cube_changed);
    const auto& out = this->result_->buffer();
    const auto cpu = [&] {
        const std::uint64_t n = operand->length();
        const auto* values = static_cast<const V*>(operand->get_const_anonymous());
        // Wider than float, which stops growing at 16777216, where adding 1 rounds back to the
        // same value.
        long double count = 0;
        // The match is an absolute tolerance: for target 3, 3.000002 counts and 3.001 does not. An
        // infinite target counts nothing, because infinity minus infinity is NaN.
        for (std::uint64_t i = 0; i < n; ++i) {
            // NaN never counts: its difference is never below the bound.
            if (static_cast<double>(std::fabs(values[i] - target_)) < 1e-5) {
                count += 1;
            }
        }
        *static_cast<V*>(out->memory()->get_mutable()) = static_cast<V>(count);
    };
    if (operand->length() == 0) {
        cpu();  // nothing to count: 0, without asking the GPU
    } else {
        compute_on_gpu_or_cpu([&] { cuda::computation::apply_count(operand->get_gendata(), out, target_); }, cpu,
                              [this] { return to_string(); });
    }
    // Cleared last, so an exception from the operand or the count leaves the node stale and the
    // next call tries again.
    this->dirty_ = false;
    return this->result_;
}

template <typename V, typename T>
void Count<V, T>::invalidateBuffers() const
{
    operand_->invalidateBuffers();
    this->dirty_ = true;
}

template class Count<float, unsigned char>;
template class Count<float, unsigned short>;
template class Count<float, unsigned int>;
template class Count<float, float>;
}  // namespace halvex::userplugin
