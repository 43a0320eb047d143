#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {

/// What compute_accumulate reduces a buffer to; the plug-in's accumulate methods "sum", "median" and "average".
enum class AccumulateType : int {
    sum = 0,
    median = 1,
    mean = 2,
};

/// Queues the reduction of every element of `in` (all rows, columns and channels) to its sum, median or mean on the
/// CUDA stream of `out`, after that stream has waited for the stream of `in`, and returns without waiting for the
/// GPU; the result lands, converted, in the single element of `out`. Both buffers are of unsigned 8, 16 or 32 bits,
/// float or double, independently.
/// - sum: 256 x 512 threads add in double in a fixed order, so the result is the same bit for bit on every run;
/// - mean: that total times the double nearest to 1 / N (NaN for no elements, 0 in unsigned outputs);
/// - median: the middle of the sorted elements, for an even count the single-precision mean of the two middle ones
///   (NaN for no elements, 0 in unsigned outputs); NaNs sort by their sign bit beyond the infinities.
/// Into an unsigned output a result is truncated, clamped to 0 .. 2^32 - 1 (NaN: 0), then its low bits are kept.
/// Throws exception_cast_error_dynamic for a null, read-only or unsupported buffer, exception_invalid_argument for an
/// output of other than one element and for inputs beyond the 32-bit counts (more than 2^32 - 131072 elements, or
/// 2^31 and more for the median), exception_enum_not_handled for another `type` (after the stream wait is queued),
/// the memory layer's exceptions for host memory or a shortage of device memory. A refused call leaves `out`
/// unchanged.
HALVEX_EXPORT void compute_accumulate(std::shared_ptr<halvex::data::IGenericData> in,
                                      std::shared_ptr<halvex::data::IGenericData> out, AccumulateType type);

namespace impl {
/// compute_accumulate once the input's element type T is known: finds the output's type U. Throws as
/// compute_accumulate does.
template <typename T>
HALVEX_EXPORT void compute_accumulate_partial(std::shared_ptr<halvex::data::GenericData<T>> in,
                                              std::shared_ptr<halvex::data::IGenericData> out, AccumulateType type);

/// compute_accumulate for one pair of element types: checks, orders the streams and queues the work. Throws as
/// compute_accumulate does.
template <typename T, typename U>
HALVEX_EXPORT void compute_accumulate_specific(std::shared_ptr<halvex::data::GenericData<T>> in,
                                               std::shared_ptr<halvex::data::GenericData<U>> out, AccumulateType type);
}  // namespace impl
}  // namespace halvex::cuda::computation
