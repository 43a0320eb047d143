/*
 * Reduces the values of one child calculation to a single number, on the GPU or on the CPU. The
 * constructor settles the reduction, makes the one-element result buffer and builds the child;
 * evaluate then refills that same buffer. Between two calls of invalidateBuffers the reduction
 * runs at most once to completion, and later callers get the stored result.
 */
#include "accumulate_node.hpp"

#include <halvex/common/exceptions.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/accumulate.hpp>
#include <halvex/data/types/generic_data_helper.hpp>
#include <halvex/userplugin/keyword_dictionaries.hpp>

#include "expression_factory.hpp"
#include "gpu_fallback.hpp"

namespace halvex::userplugin {
template <typename V, typename T>
Accumulate<V, T>::Accumulate(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    namespace keywords = core::literals::user_plugins;
    const auto name = common::pugixml::evaluate_attribute<std::string>(element.attribute(keywords::method_key.c_str()));
    if (common::compare_case_insensitive(name, keywords::method_sum)) {
        method_ = sum;
    } else if (common::compare_case_insensitive(name, keywords::method_median)) {
        method_ = median;
    } else if (common::compare_case_insensitive(name, keywords::method_average)) {
        method_ = average;
    } else {
        throw common::exception_xml_error(
            translate("Error while parsing user plug-in, cannot determine 'accumulation_type', invalid XML data."), 1);
    }
    // One element whatever the cube's extents, so a changed cube never needs a new buffer here;
    // evaluate only passes cube_changed on to the operand.
    this->result_ = std::make_shared<ExpressionData<V>>(one_element_shape, false);
    // Only the first child is read; siblings after it are ignored.
    operand_ = expression_factory<V, T>(root, element.first_child(), storage);
}

template <typename V, typename T>
Accumulate<V, T>::~Accumulate() = default;

template <typename V, typename T>
std::string Accumulate<V, T>::to_string() const
{
    switch (method_) {
    case sum: return "sum(" + operand_->to_string() + ")";
    case median: return "median(" + operand_->to_string() + ")";
    case average: return "avg(" + operand_->to_string() + ")";
    }
    return "internalerror";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Accumulate<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    if (!this->dirty_) {
        return this->result_;
    }
    // Evaluated before the route is chosen, so the CPU route reads the values already computed
    // when it stands in for the GPU.
    const auto operand = operand_->evaluate(cube, cube_changed);
    const auto& out = this->result_->buffer();
    compute_on_gpu_or_cpu(
        [&] {
            // The cast below is meaningful only for 0 to 2, the numbers both enumerations share.
            if (method_ < sum || method_ > average) {
                throw common::exception_enum_conversion_failure(
                    translate("CUDA computation Accumulate operator does not support this method!"), 1);
            }
            cuda::computation::compute_accumulate(operand->get_gendata(), out,
                                                  static_cast<cuda::computation::AccumulateType>(method_));
        },
        [&] {
            using math = computation::GenericDataHelper<float>::math;
            switch (method_) {
            case sum: math::accumulate_sum<float>(*out, *operand->buffer()); break;
            case median: math::accumulate_median<float>(*out, *operand->buffer()); break;
            case average: math::accumulate_avg<float>(*out, *operand->buffer()); break;
            }
        },
        [this] { return to_string(); });
    // Reached only when a route succeeded: after an exception the node stays stale and the next
    // call computes again.
    this->dirty_ = false;
    return this->result_;
}

template <typename V, typename T>
void Accumulate<V, T>::invalidateBuffers() const
{
    this->dirty_ = true;
    operand_->invalidateBuffers();
}

// One instantiation per cube element type; the computed values are float in all four.
template class Accumulate<float, unsigned char>;
template class Accumulate<float, unsigned short>;
template class Accumulate<float, unsigned int>;
template class Accumulate<float, float>;
}  // namespace halvex::userplugin
