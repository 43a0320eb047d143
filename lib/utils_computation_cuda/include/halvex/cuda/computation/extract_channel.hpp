#pragma once
#include <memory>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {
/// Queues output channel k = input channel bands[k], for every pixel, on the output's CUDA stream after it has
/// waited for the input's, and returns without waiting for the GPU. Input (mutable or read-only) and output
/// (mutable) share one of the element types unsigned 8, 16 and 32 bits, float and double and their columns and rows;
/// the output has one channel per band; both are read as channel-interleaved whatever their layout. Values are
/// copied unchanged. Throws exception_cast_error_dynamic for buffers of other or differing types (a read-only output
/// included), exception_invalid_value for another channel count, other columns or rows, or a band at or past the
/// input's channels, exception_invalid_argument for more than 2^31 - 256 pixels (2^32 - 256 elements of output),
/// the memory layer's exception_implementation_error for host memory and exception_cuda_general_failure when the
/// runtime fails; a refused call queues nothing.
HALVEX_EXPORT void extractChannels(std::shared_ptr<const halvex::data::IGenericData> input,
                                   std::shared_ptr<halvex::data::IGenericData> output, std::vector<unsigned int> bands);

/// As the form above into a new buffer: the input's element type, columns and rows, one channel per band, memory
/// of the input's type (on a stream of its own), layout RowColumnChannel. Only a read-only input is taken. Throws as
/// the form above, before anything is created or queued, except the memory layer's exception for host memory.
HALVEX_EXPORT std::shared_ptr<halvex::data::IGenericData>
extractChannels(std::shared_ptr<const halvex::data::IGenericData> input, std::vector<unsigned int> bands);

/// Band `band` of a read-only input as a new one-channel buffer, made as extractChannels makes its output; its
/// `persistent` flag is set to `persistent`. Throws as extractChannels does, with "CUDA Extract Channel: ..."
/// messages.
HALVEX_EXPORT std::shared_ptr<halvex::data::IGenericData>
extractChannel(std::shared_ptr<const halvex::data::IGenericData> input, unsigned int band, bool persistent);

/// extractChannels into a given output once the element type T is known; throws as it does, after the type check.
template <typename T>
HALVEX_EXPORT void extractChannelsSpecific(const std::shared_ptr<halvex::data::GenericData<T>> input,
                                           std::shared_ptr<halvex::data::GenericData<T>> output,
                                           std::vector<unsigned int> bands);
template <typename T>
HALVEX_EXPORT void extractChannelsSpecific(const std::shared_ptr<halvex::data::GenericData<const T>> input,
                                           std::shared_ptr<halvex::data::GenericData<T>> output,
                                           std::vector<unsigned int> bands);
/// The creating extractChannels once T is known.
template <typename T>
HALVEX_EXPORT std::shared_ptr<halvex::data::GenericData<T>>
extractChannelsSpecific(const std::shared_ptr<halvex::data::GenericData<const T>> input,
                        std::vector<unsigned int> bands);
/// extractChannel once T is known.
template <typename T>
HALVEX_EXPORT std::shared_ptr<halvex::data::GenericData<T>>
extractChannelSpecific(const std::shared_ptr<halvex::data::GenericData<const T>> input, unsigned int band,
                       bool persistent);
}  // namespace halvex::cuda::computation
