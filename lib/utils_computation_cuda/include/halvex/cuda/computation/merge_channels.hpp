#pragma once
#include <memory>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {
/// Queues output channel c = input c, every value capped from above at `max_value` (a NaN value or limit caps
/// nothing) and converted to the output's element type (integers truncate and keep low bits), on the output's CUDA
/// stream after it has waited once for each input on another stream, and returns without waiting for the GPU. The
/// inputs share one of the element types unsigned 8, 16 and 32 bits, float and double, have one channel and the
/// output's columns and rows; the output has one channel per input. Buffers are read channel-interleaved whatever
/// their layout. Throws exception_invalid_argument for no input, other channel counts, columns or rows, or an output
/// of 2^32 - 255 elements or more, exception_cast_error_dynamic for a null, read-only or other buffer (or inputs of
/// mixed types), the memory layer's exception_implementation_error for host memory and
/// exception_cuda_general_failure when the runtime fails. When input k is refused, the waits for the inputs before
/// it are already queued; nothing else is.
HALVEX_EXPORT void mergeChannels(std::vector<std::shared_ptr<halvex::data::IGenericData>> inputs,
                                 std::shared_ptr<halvex::data::IGenericData> output, float max_value);

namespace impl {
/// Each item cast to To, in order. Throws exception_cast_error_dynamic "MergeChannels: Not all input channels have
/// the same type!" for an item that is not a To (a null one included).
template <typename To, typename From>
HALVEX_EXPORT std::vector<std::shared_ptr<To>> dynamic_ptr_vector_cast(std::vector<std::shared_ptr<From>> items);

/// mergeChannels once the inputs' element type T is known: finds the output's type U. Throws as mergeChannels.
template <typename T>
HALVEX_EXPORT void mergeChannels_partial(std::vector<std::shared_ptr<halvex::data::GenericData<T>>> inputs,
                                         std::shared_ptr<halvex::data::IGenericData> output, float max_value);

/// mergeChannels for one pair of element types: checks, waits, uploads the table of input addresses and queues the
/// kernel. Throws as mergeChannels does.
template <typename T, typename U>
HALVEX_EXPORT void mergeChannels_specific(std::vector<std::shared_ptr<halvex::data::GenericData<T>>> inputs,
                                          std::shared_ptr<halvex::data::GenericData<U>> output, float max_value);
}  // namespace impl
}  // namespace halvex::cuda::computation
