#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {

/// Queues the count of the elements of `in` (all rows, columns and channels) that lie within 1e-5 of `target` on the
/// CUDA stream of `out`, after that stream has waited for the stream of `in`, and returns without waiting for the
/// GPU; the count lands in the single element of `out`. Each element is rounded to float and compared as
/// |x - target| <= 1e-5 (the difference in single precision, the test in double), so NaN and infinite elements and a
/// NaN target never count. Both buffers are of unsigned 8, 16 or 32 bits, float or double, independently; a count
/// beyond an unsigned output keeps its low bits (300 into 8 bits: 44), a float output rounds it.
/// Throws exception_cast_error_dynamic for a null, read-only or unsupported buffer, exception_invalid_argument for an
/// output of other than one element and for inputs of more than 2^32 - 131072 elements, the memory layer's exceptions
/// for host memory, exception_cuda_general_failure when the runtime fails. A refused call leaves `out` unchanged.
HALVEX_EXPORT void apply_count(std::shared_ptr<halvex::data::IGenericData> in,
                               std::shared_ptr<halvex::data::IGenericData> out, float target);

namespace impl {
/// apply_count once the input's element type T is known: finds the output's type U. Throws as apply_count does.
template <typename T>
HALVEX_EXPORT void apply_count_partial(std::shared_ptr<halvex::data::GenericData<T>> in,
                                       std::shared_ptr<halvex::data::IGenericData> out, float target);

/// apply_count for one pair of element types: checks, orders the streams and queues the work. Throws as apply_count
/// does.
template <typename T, typename U>
HALVEX_EXPORT void apply_count_specific(std::shared_ptr<halvex::data::GenericData<T>> in,
                                        std::shared_ptr<halvex::data::GenericData<U>> out, float target);
}  // namespace impl
}  // namespace halvex::cuda::computation
