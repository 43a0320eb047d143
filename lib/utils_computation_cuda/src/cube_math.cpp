/*
 * Applies one arithmetic operation to two cubes of the same element type and writes the result to
 * an output that may have another type. The first operand and the output are dispatched in turn,
 * and the typed worker classifies how the operand shapes combine, checks sizes and operation, and
 * launches the kernel on the output's stream. The second operand sets the pace: the output must
 * have its dimensions, and the kernel gets its extents and element count. Dimensions are compared
 * in 32 bits first, and the element counts are checked after that, so both steps are needed.
 */
#include <halvex/cuda/computation/cube_math.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include <cuda_runtime.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "cube_math_shape.hpp"
#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/cube_math.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;

constexpr const char* source_refusal = "Invalid datatype encountered for source data in Math operator!";
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Math operator!";
constexpr const char* operand_refusal =
    "Math operator cannot process data - Input dimensions can not be processed together!";
constexpr const char* output_refusal = "Math operator cannot process data - Input and output dimension mismatch!";
constexpr const char* size_refusal = "Math operator cannot process data - Buffer too large!";
constexpr const char* operation_refusal = "Invalid/Unknown range computation type!";

// The kernels, which cannot include this library's headers, number the operations themselves.
static_assert(static_cast<int>(kernels::math_op::add) == static_cast<int>(MathType::add) &&
              static_cast<int>(kernels::math_op::subtract) == static_cast<int>(MathType::subtract) &&
              static_cast<int>(kernels::math_op::multiply) == static_cast<int>(MathType::multiply) &&
              static_cast<int>(kernels::math_op::divide) == static_cast<int>(MathType::divide) &&
              static_cast<int>(kernels::math_op::power) == static_cast<int>(MathType::power) &&
              static_cast<int>(kernels::math_op::logarithm) == static_cast<int>(MathType::logarithm));

/// The dimensions as compared: the low 32 bits of each (larger ones are refused after the comparisons).
detail::math_extents extents_of(const halvex::data::IGenericData& item)
{
    // A dimension of 4294967301 compares as 5 here, so equal extents alone do not prove equal
    // sizes.
    return {static_cast<std::uint32_t>(item.getColumns()), static_cast<std::uint32_t>(item.getRows()),
            static_cast<std::uint32_t>(item.getChannels())};
}
}  // namespace

void compute_math(std::shared_ptr<halvex::data::IGenericData> first, std::shared_ptr<halvex::data::IGenericData> second,
                  std::shared_ptr<halvex::data::IGenericData> out, MathType type)
{
    detail::dispatch_mutable(first, source_refusal, [&](auto typed_first) {
        using T = detail::element_of<decltype(typed_first)>;
        // The second operand is not dispatched on its own: it must have the element type found for
        // the first, and any other type is refused with the same message. This keeps the
        // instantiations to pairs of operand and output type.
        auto typed_second = detail::typed_or_refuse<T>(second, source_refusal);
        impl::compute_math_partial<T>(std::move(typed_first), std::move(typed_second), std::move(out), type);
    });
}

namespace impl {
template <typename T>
void compute_math_partial(std::shared_ptr<GenericData<T>> first, std::shared_ptr<GenericData<T>> second,
                          std::shared_ptr<halvex::data::IGenericData> out, MathType op)
{
    detail::dispatch_mutable(out, destination_refusal, [&](auto typed_out) {
        using U = detail::element_of<decltype(typed_out)>;
        // Both operands are captured and moved on, so the callable must not run twice: a second
        // run would pass null pointers.
        compute_math_specific<T, U>(std::move(first), std::move(second), std::move(typed_out), op);
    });
}

template <typename T, typename U>
void compute_math_specific(std::shared_ptr<GenericData<T>> first, std::shared_ptr<GenericData<T>> second,
                           std::shared_ptr<GenericData<U>> out, MathType op)
{
    // The output's stream first: an output in host memory is refused before any size is looked at.
    const cudaStream_t stream = out->get_cuda_stream();
    // Full extents are taken for all three items before any comparison, so the tests below work on
    // one consistent 32-bit view.
    const detail::math_extents f = extents_of(*first);
    const detail::math_extents s = extents_of(*second);
    const detail::math_extents o = extents_of(*out);
    // The order of the arguments matters, because only the second operand's shape is matched
    // against the output. The result is empty when the two shapes cannot be combined; otherwise it
    // tells the kernel launch how to pair the elements.
    const auto shape = detail::classify_math_operands(f, s);
    if (!shape) {
        throw common::exception_invalid_argument(std::string(operand_refusal), 1);
    }
    // Compared with the second operand, not the first: a 640 x 480 x 100 second operand needs a
    // 640 x 480 x 100 output, whatever accepted shape the first one has.
    if (o.rows != s.rows || o.columns != s.columns || o.channels != s.channels) {
        throw common::exception_invalid_argument(std::string(output_refusal), 1);
    }
    // The counts of the first operand and the output are dropped; these calls are made for their
    // refusal. The output needs its own check although it matched the second operand, because the
    // match covered only the low 32 bits of each dimension.
    detail::checked_element_count(*first, size_refusal);
    detail::checked_element_count(*out, size_refusal);
    const std::uint32_t count = detail::checked_element_count(*second, size_refusal);

    const auto* first_device = static_cast<const T*>(first->memory()->get_const_device());
    const auto* second_device = static_cast<const T*>(second->memory()->get_const_device());
    auto* out_device = static_cast<U*>(out->memory()->get_mutable_device());
    // One wait per input whose stream differs, even when both inputs share one; the inputs' streams never wait.
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, first->get_cuda_stream());
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, second->get_cuda_stream());
    // One comparison covers both ends of the range, since a negative value such as -1 becomes
    // 4294967295 when cast. It relies on logarithm having the highest value: an operation added
    // after it would be refused here until this bound is moved.
    if (static_cast<std::uint32_t>(op) > static_cast<std::uint32_t>(MathType::logarithm)) {
        throw common::exception_enum_not_handled(std::string(operation_refusal), 1);
    }
    // The cast of the operation is valid because the static_assert above ties the two numberings
    // together and the range check has let only known values through. Dereferencing shape is valid
    // because an empty one has already thrown.
    kernels::launch_math(*shape, static_cast<kernels::math_op>(op), first_device, second_device, out_device,
                         dim3(s.columns, s.rows, s.channels), count, stream);
}

#define HALVEX_CUBE_MATH_FOR_OUTPUT(T, U)                                                                              \
    template HALVEX_EXPORT void compute_math_specific<T, U>(                                                           \
        std::shared_ptr<GenericData<T>>, std::shared_ptr<GenericData<T>>, std::shared_ptr<GenericData<U>>, MathType);
// Expands to one partial and five specific instantiations for an operand type, so the five uses
// below give 5 partial and 25 specific functions. A new output type belongs in this list, a new
// operand type in the list of uses.
#define HALVEX_CUBE_MATH_FOR_OPERAND(T)                                                                                \
    template HALVEX_EXPORT void compute_math_partial<T>(std::shared_ptr<GenericData<T>>,                               \
                                                        std::shared_ptr<GenericData<T>>,                               \
                                                        std::shared_ptr<halvex::data::IGenericData>, MathType);        \
    HALVEX_CUBE_MATH_FOR_OUTPUT(T, unsigned char)                                                                      \
    HALVEX_CUBE_MATH_FOR_OUTPUT(T, float)                                                                              \
    HALVEX_CUBE_MATH_FOR_OUTPUT(T, unsigned short)                                                                     \
    HALVEX_CUBE_MATH_FOR_OUTPUT(T, unsigned int)                                                                       \
    HALVEX_CUBE_MATH_FOR_OUTPUT(T, double)
// Callers in other source files link to these instantiations, as the template bodies are not in a
// header. A combination that the dispatch can produce but that is absent here would show up as an
// unresolved symbol or be instantiated implicitly within this unit only.
HALVEX_CUBE_MATH_FOR_OPERAND(unsigned char)
HALVEX_CUBE_MATH_FOR_OPERAND(float)
HALVEX_CUBE_MATH_FOR_OPERAND(unsigned short)
HALVEX_CUBE_MATH_FOR_OPERAND(unsigned int)
HALVEX_CUBE_MATH_FOR_OPERAND(double)
#undef HALVEX_CUBE_MATH_FOR_OPERAND
#undef HALVEX_CUBE_MATH_FOR_OUTPUT
}  // namespace impl
}  // namespace halvex::cuda::computation
