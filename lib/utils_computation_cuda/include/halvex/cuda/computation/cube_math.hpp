#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {
/// The element-wise operations of compute_math; `second` is always the left operand.
enum class MathType : int {
    add = 0,
    subtract = 1,  ///< second - first
    multiply = 2,
    divide = 3,     ///< second / first
    power = 4,      ///< second to the power first, in single precision
    logarithm = 5,  ///< logarithm of second to the base first: ln(second) / ln(first) in double precision
};

/// Queues out = second (type) first, element by element, on the CUDA stream of `out` after that stream has waited
/// for the streams of `first` and `second`, and returns without waiting for the GPU. `second` is the full operand;
/// `first` has its dimensions, or is one channel of its columns and rows (one image for every band), 1 x 1 with its
/// channels (one spectrum for every pixel) or 1 x 1 x 1. Both inputs share one of the element types unsigned 8, 16
/// and 32 bits, float and double; `out` has any of them and the dimensions of `second` (it may be `second`). The
/// arithmetic is that of the output type: integer outputs wrap and keep low bits, floating outputs carry single
/// precision, an integer division by zero stores 0.
/// Throws exception_cast_error_dynamic for a null, read-only or unsupported buffer, the memory layer's
/// exception_implementation_error for a buffer in host memory, exception_invalid_argument for dimensions that do not
/// fit together or a buffer of 2^32 - 255 elements or more, exception_enum_not_handled for a `type` outside the six
/// (after the waits are queued), exception_cuda_general_failure when the runtime fails.
HALVEX_EXPORT void compute_math(std::shared_ptr<halvex::data::IGenericData> first,
                                std::shared_ptr<halvex::data::IGenericData> second,
                                std::shared_ptr<halvex::data::IGenericData> out, MathType type);

namespace impl {
/// compute_math once the operands' element type T is known: finds the output's type U and calls
/// compute_math_specific. Throws as compute_math does.
template <typename T>
HALVEX_EXPORT void compute_math_partial(std::shared_ptr<halvex::data::GenericData<T>> first,
                                        std::shared_ptr<halvex::data::GenericData<T>> second,
                                        std::shared_ptr<halvex::data::IGenericData> out, MathType op);

/// compute_math for one pair of element types: checks the dimensions, orders the streams and queues the kernel.
/// Throws as compute_math does.
template <typename T, typename U>
HALVEX_EXPORT void compute_math_specific(std::shared_ptr<halvex::data::GenericData<T>> first,
                                         std::shared_ptr<halvex::data::GenericData<T>> second,
                                         std::shared_ptr<halvex::data::GenericData<U>> out, MathType op);
}  // namespace impl
}  // namespace halvex::cuda::computation
