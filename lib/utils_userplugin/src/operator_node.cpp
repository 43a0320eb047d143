/*
 * Computes one arithmetic operation between two child calculations and caches the result until the
 * node is invalidated. The constructor turns the type name into an index that selects the
 * operation everywhere else. Evaluation pulls both operands, sizes the result by broadcasting,
 * then computes on the GPU or the CPU, depending on the operation and on which operand has the
 * full shape. Invalidation runs down through both operands, so the next evaluation recomputes the
 * whole subtree.
 */
#include "operator_node.hpp"

#include <algorithm>
#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/cube_math.hpp>
#include <halvex/data/types/generic_data_helper.hpp>

#include "expression_factory.hpp"
#include "gpu_fallback.hpp"

namespace halvex::userplugin {
namespace {
// A name's position here becomes `type_`, which is compared with the enum and indexes both tables
// below. All four orders must change together, or a document's "divide" would run another
// operation.
constexpr std::string_view operation_names[] = {"add", "subtract", "divide", "multiply", "power", "logarithm"};
// The GPU operation of each operation, by index.
constexpr cuda::computation::MathType gpu_operations[] = {
    cuda::computation::MathType::add,    cuda::computation::MathType::subtract,
    cuda::computation::MathType::divide, cuda::computation::MathType::multiply,
    cuda::computation::MathType::power,  cuda::computation::MathType::logarithm,
};
using cpu_operation = void (*)(data::GenericData<float>&, const data::GenericData<float>* const*, std::uint8_t);
constexpr cpu_operation cpu_operations[] = {
    &computation::GenericDataHelper<float>::math::add<float>,
    &computation::GenericDataHelper<float>::math::subtract<float>,
    &computation::GenericDataHelper<float>::math::divide<float>,
    &computation::GenericDataHelper<float>::math::multiply<float>,
    &computation::GenericDataHelper<float>::math::power<float>,
    &computation::GenericDataHelper<float>::math::logarithm<float>,
};

// The extents of a op b: per dimension equal sizes, or a 1 against any size.
void combine_shapes(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* shape)
{
    // Sizes {640, 480, 1} and {640, 480, 120} combine to {640, 480, 120}, while 60 against 120 in
    // a dimension throws.
    for (int d = 0; d < 3; ++d) {
        if (a[d] == b[d] || std::min(a[d], b[d]) == 1) {
            shape[d] = std::max(a[d], b[d]);
        } else {
            throw common::exception_invalid_value(translate("Userplugin operand has invalid dimension size."), 1);
        }
    }
}
}  // namespace

template <typename V, typename T>
Operator<V, T>::Operator(const pugi::xml_node& root, const pugi::xml_node& element, storage_t<T>& storage)
{
    const std::string_view name = element.attribute("type").as_string("");
    std::int32_t id = 0;
    while (id < std::ssize(operation_names) && operation_names[id] != name) {
        ++id;
    }
    // The search ends one past the last index when no name matched, which covers a missing `type`
    // too, since that reads as the empty text.
    if (id == std::ssize(operation_names)) {
        throw common::exception_xml_error(translate("Error while parsing user plug-in, invalid XML data for operator."),
                                          1);
    }
    type_ = id;
    // Operands are taken by position, so the order of the children decides what is subtracted from
    // or divided by what. Siblings after the second are not read.
    const pugi::xml_node first = element.first_child();
    first_operand_ = expression_factory<V, T>(root, first, storage);
    second_operand_ = expression_factory<V, T>(root, first.next_sibling(), storage);
}

template <typename V, typename T>
Operator<V, T>::~Operator() = default;

template <typename V, typename T>
std::string Operator<V, T>::to_string() const
{
    const std::string first = first_operand_->to_string();
    const std::string second = second_operand_->to_string();
    switch (type_) {
    case add: return "( " + first + " + " + second + " )";
    case subtract: return "( " + first + " - " + second + " )";
    case divide: return "( " + first + " / " + second + " )";
    case multiply: return "( " + first + " * " + second + " )";
    case power: return first + " ^( " + second + " )";
    // The second operand is the base and the first the argument, so the text names them in the
    // reverse of document order.
    case logarithm: return "log_{ " + second + " }( " + first + " )";
    }
    return "internalerror";
}

template <typename V, typename T>
std::shared_ptr<const ExpressionData<V>> Operator<V, T>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    // This test comes before `cube_changed` is looked at, so a new cube alone does not cause a
    // recomputation: `invalidateBuffers` has to be called first.
    if (!this->dirty_) {
        return this->result_;
    }
    const auto a = first_operand_->evaluate(cube, cube_changed);
    const auto b = second_operand_->evaluate(cube, cube_changed);
    // Shapes are combined and checked only when a new result is allocated. Otherwise the existing
    // buffer is overwritten in place, which relies on the operands keeping their sizes while the
    // cube stays the same.
    if (cube_changed || !this->result_) {
        std::uint64_t shape[3];
        combine_shapes(a->size(), b->size(), shape);
        auto result = std::make_shared<ExpressionData<V>>(shape, false);
        const auto& a_nm = a->get_wavelengths();
        const auto& b_nm = b->get_wavelengths();
        // The longer wavelength list wins, so an operand without wavelengths does not erase the
        // other's. At equal length the second operand's list is taken.
        result->set_wavelengths(a_nm.size() > b_nm.size() ? a_nm : b_nm);
        this->result_ = std::move(result);
    }
    const auto& out = this->result_->buffer();
    const auto operation = static_cast<std::size_t>(type_);
    const auto cpu = [&] {
        if (operation < std::size(cpu_operations)) {
            const data::GenericData<float>* operands[] = {a->buffer().get(), b->buffer().get()};
            cpu_operations[operation](*out, operands, 2);
        }
    };
    // The GPU operation broadcasts its first slot over its full-shape second slot and computes second op first. With
    // the smaller operand first only add and multiply give a op b that way; the other operations go to the CPU.
    const bool first_is_full = a->length() == this->result_->length();
    // A one-band image divided by a 120-band cube goes straight to the CPU; the cube divided by
    // the image has a full first operand and may use the GPU.
    if (!first_is_full && type_ != add && type_ != multiply && operation < std::size(gpu_operations)) {
        cpu();
    } else {
        compute_on_gpu_or_cpu(
            [&] {
                if (operation >= std::size(gpu_operations)) {
                    throw common::exception_enum_conversion_failure(
                        translate("CUDA computation cubeMath operator does not support this method!"), 1);
                }
                // The operands are passed swapped to undo the GPU's order: for 6 / 2 the slots
                // hold 2 and 6, and second op first gives 3.
                if (first_is_full) {
                    cuda::computation::compute_math(b->get_gendata(), a->get_gendata(), out, gpu_operations[operation]);
                } else {
                    cuda::computation::compute_math(a->get_gendata(), b->get_gendata(), out, gpu_operations[operation]);
                }
            },
            cpu, [this] { return to_string(); });
    }
    // Cleared only after the computation finished. If an operand, the shape check or the CPU
    // operation throws, the node stays stale and the next call tries again.
    this->dirty_ = false;
    return this->result_;
}

template <typename V, typename T>
void Operator<V, T>::invalidateBuffers() const
{
    // The operands must be marked as well, since an operand that is not stale may hand back its
    // old result.
    this->dirty_ = true;
    first_operand_->invalidateBuffers();
    second_operand_->invalidateBuffers();
}

template class Operator<float, unsigned char>;
template class Operator<float, unsigned short>;
template class Operator<float, unsigned int>;
template class Operator<float, float>;
}  // namespace halvex::userplugin
