/*
 * Picks, pixel by pixel, between two calculations by comparing a third with a threshold. The
 * constructor settles the threshold and builds the three operands; evaluate() computes all of
 * them, checks their sizes and passes them to the CUDA kernel or the CPU loop, which fill one
 * single-channel result. That result is kept until invalidateBuffers() marks the node stale. The
 * order matters: a new cube has an effect only after invalidation, since cube_changed alone does
 * not recompute a node that is not dirty.
 */
#include "select_node.hpp"

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/userplugin/select_kernel.hpp>

#include "document_lookup.hpp"
#include "expression_factory.hpp"

namespace halvex::userplugin {
template <typename V, typename T>
Select<V, T>::Select(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    const pugi::xml_attribute threshold = element.attribute("threshold");
    if (!threshold) {
        throw common::exception_xml_error(translate("Operand 'Select' is missing attribute 'threshold'!"), 1);
    }
    // The text is tried as an input id before it is read as a number, so "0.5" takes the value of
    // an input with that id if one exists. Text that is neither gives 0, not an error.
    if (const pugi::xml_node input = child_by_id(root, "input", threshold.value())) {
        if (!has_type(input, "scalar")) {
            throw_linked_input_error("Select", "threshold", "scalar");
        }
        threshold_ = input.text().as_float(0.0F);
    } else {
        threshold_ = threshold.as_float(0.0F);
    }
    std::unique_ptr<expression_interface<V, T>>* const operands[] = {&selector_, &low_operand_, &high_operand_};
    std::size_t count = 0;
    for (const pugi::xml_node& child : element.children()) {
        // Children past the third are not built but still counted, so an element with five ends at
        // count 5 and is refused below, just as one with two is.
        if (count < std::size(operands)) {
            *operands[count] = expression_factory<V, T>(root, child, storage);
        }
        ++count;
    }
    if (count != std::size(operands)) {
        throw common::exception_xml_error(translate("Operator Select has wrong number of sub operands!"), 1);
    }
}

template <typename V, typename T>
Select<V, T>::~Select() = default;

template <typename V, typename T>
std::string Select<V, T>::to_string() const
{
    return "Select CUDA (threshold=" + std::to_string(static_cast<double>(threshold_)) + ")";
}

namespace {
/// The CPU selection: pixel i takes the lower operand's value where `threshold` >= channel 0 of the condition,
/// else the upper operand's (NaN on either side gives the upper one); a 1 x 1 operand serves every pixel.
template <typename V>
void select_on_cpu(const data::IGenericData& condition, const data::IGenericData& lower,
                   const data::IGenericData& upper, data::GenericData<V>& result, V threshold)
{
    const std::uint64_t channels = condition.getChannels();
    if (channels == 0) {
        return;  // nothing decides: the result keeps its values, as on the GPU
    }
    const auto* c = static_cast<const V*>(condition.get_const_anonymous());
    const auto* a = static_cast<const V*>(lower.get_const_anonymous());
    const auto* b = static_cast<const V*>(upper.get_const_anonymous());
    auto* out = static_cast<V*>(result.memory()->get_mutable());
    // A 1 x 1 operand is read at index 0 throughout; indexing it by pixel would run past its only
    // value.
    const bool single_lower = lower.getColumns() * lower.getRows() == 1;
    const bool single_upper = upper.getColumns() * upper.getRows() == 1;
    const std::uint64_t lower_channels = lower.getChannels();
    const std::uint64_t upper_channels = upper.getChannels();
    const std::uint64_t pixels = condition.getColumns() * condition.getRows();
    for (std::uint64_t i = 0; i < pixels; ++i) {
        // Values lie pixel by pixel with their channels together, so the step is the operand's own
        // channel count: with 3 channels, pixel 2 is read at index 6.
        const V low = a[single_lower ? 0 : i * lower_channels];
        const V high = b[single_upper ? 0 : i * upper_channels];
        // Equality goes to the lower operand: with threshold 0.5, a condition of 0.5 gives low and
        // 0.6 gives high.
        out[i] = threshold >= c[i * channels] ? low : high;
    }
}
}  // namespace

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Select<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    if (!this->dirty_) {
        return this->result_;
    }
    const auto condition = selector_->evaluate(cube, cube_changed);
    const auto lower = low_operand_->evaluate(cube, cube_changed);
    const auto upper = high_operand_->evaluate(cube, cube_changed);
    // Without a cube change the buffer is reused and overwritten, so holders of an earlier result
    // see the new values. The condition alone sets the columns and rows.
    if (cube_changed || !this->result_) {
        const std::uint64_t shape[3] = {condition->size()[0], condition->size()[1], 1};
        this->result_ = std::make_shared<ExpressionData<V>>(shape, true);
    }
    // Operands of another size would be read past on either device.
    cuda::userplugin::check_select_operands(*condition->get_gendata(), *lower->get_gendata(), *upper->get_gendata(), 1);
    if (common::cudaUse(false)) {
        cuda::userplugin::runSelectKernel(condition->get_gendata(), lower->get_gendata(), upper->get_gendata(),
                                          this->result_->get_gendata(), threshold_);
    } else {
        select_on_cpu(*condition->get_gendata(), *lower->get_gendata(), *upper->get_gendata(), *this->result_->buffer(),
                      threshold_);
    }
    // Cleared last: if an operand or the size check throws, the node stays stale and the next call
    // computes again.
    this->dirty_ = false;
    return this->result_;
}

template <typename V, typename T>
void Select<V, T>::invalidateBuffers() const
{
    // The operands need marking too, or they would return their old results to the next
    // evaluate().
    this->dirty_ = true;
    selector_->invalidateBuffers();
    low_operand_->invalidateBuffers();
    high_operand_->invalidateBuffers();
}

// The members are defined only in this source file, so another pixel type needs a line here and an
// extern declaration in the header.
template class Select<float, unsigned char>;
template class Select<float, unsigned short>;
template class Select<float, unsigned int>;
template class Select<float, float>;
}  // namespace halvex::userplugin
