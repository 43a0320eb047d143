/*
 * Copies chosen channels of a buffer on the GPU into an output of the same element type, one
 * output channel per entry of the band list. The untyped entry points find the element type by
 * dispatch and pass the typed buffer to the matching typed function, which either fills a given
 * output or creates one. Both routes check bands and sizes before taking device pointers, then
 * make the output's stream wait for the input's and queue the kernel on the output's stream.
 */
#include <halvex/cuda/computation/extract_channel.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <cuda_runtime.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/extract_channel.hpp"
#include "stream_temporary.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;
using halvex::data::IGenericData;

constexpr const char* file_text = "lib/utils_computation_cuda/src/kernels/extractChannel";
constexpr const char* channel_count_refusal = "CUDA Extract Channels: Invalid number of channels in output!";
constexpr const char* spatial_refusal = "CUDA Extract Channels: Input and output spatial dimensions don't match!";

/// The refusals that name the entry point.
struct entry_messages {
    const char* type;
    // Goes through translate when thrown, whereas `type` and `size` are handed to the shared
    // helpers as they are.
    const char* band;
    const char* size;
};
constexpr entry_messages channels_messages{"CUDA Extract Channels: Received invalid input data type!",
                                           "CUDA Extract Channels: Band index out of range!",
                                           "CUDA Extract Channels: Buffer too large!"};
constexpr entry_messages channel_messages{"CUDA Extract Channel: Received invalid input data type!",
                                          "CUDA Extract Channel: Band index out of range!",
                                          "CUDA Extract Channel: Buffer too large!"};

/// The types an input is tried as, in this order.
using extraction_types = detail::element_types<unsigned short, unsigned char, float, unsigned int, double>;

// The grid's block count is a signed 32-bit number on the device side.
constexpr std::uint64_t pixel_limit = (std::uint64_t{1} << 31) - 255;

/// The pixel count, after refusing bands the input does not have (the kernels would read past the pixel, and past
/// the buffer for the last pixels) and sizes the kernels' 32-bit indices cannot reach.
std::uint32_t checked_extraction(const IGenericData& input, const std::vector<unsigned int>& bands,
                                 const entry_messages& messages)
{
    // An empty band list passes this check. With 3 channels, bands 0 to 2 are accepted and 3 is
    // refused.
    const std::uint64_t channels = input.getChannels();
    if (std::any_of(bands.begin(), bands.end(), [channels](unsigned int band) { return band >= channels; })) {
        throw common::exception_invalid_value(translate(messages.band), 1);
    }
    // Bounds the channel count by itself, because dims_of narrows it to 32 bits and the pixel
    // product below does not include it.
    detail::checked_element_count({channels}, messages.size);
    // For example, 46340 x 46340 = 2147395600 pixels pass, while 46341 x 46341 = 2147488281 reach
    // the limit of 2147483393 and are refused.
    const std::uint32_t pixels = detail::checked_element_count({input.getColumns(), input.getRows()}, messages.size,
                                                               pixel_limit);
    // The output holds pixels times bands elements, which can be too many even when the pixels
    // fit: 40000 x 40000 pixels pass alone, but three bands make 4800000000 elements. One band
    // needs no further check, as its output has just the pixel count, already held to a lower
    // limit.
    if (bands.size() > 1) {
        detail::checked_element_count({input.getColumns(), input.getRows(), bands.size()}, messages.size);
    }
    return pixels;
}

// The casts lose nothing only because both callers run checked_extraction first, which refuses any
// dimension of 2^32 or more, even beside a zero one.
dim3 dims_of(const IGenericData& input)
{
    return dim3(static_cast<unsigned int>(input.getColumns()), static_cast<unsigned int>(input.getRows()),
                static_cast<unsigned int>(input.getChannels()));
}

/// Queues the copy of `bands` on `stream`: one band by value, several through a device copy of the list.
template <typename T>
void queue_extraction(const T* in, T* out, const std::vector<unsigned int>& bands, dim3 dims, std::uint32_t pixels,
                      cudaStream_t stream, bool single_by_value)
{
    // Leaves before a launch with no blocks, which the runtime would refuse, and before a
    // temporary is made for an empty list.
    if (bands.empty() || pixels == 0) {
        return;
    }
    if (single_by_value && bands.size() == 1) {
        kernels::launch_extract_channel(in, out, dims, bands[0], pixels, stream);
        return;
    }
    // The kernel runs on the device and cannot read the host vector, so the list is copied to
    // device memory first.
    detail::stream_temporary<unsigned int> device_bands(bands, stream, file_text);
    kernels::launch_extract_channels(in, out, device_bands.get(), dims, static_cast<unsigned int>(bands.size()), pixels,
                                     stream);
    // Stays after the launch, since the kernel takes its band list from this temporary.
    device_bands.release();
}

/// The given-output body for an input of either constness.
template <typename T, typename Input>
void extract_into(const std::shared_ptr<Input>& input, const std::shared_ptr<GenericData<T>>& output,
                  const std::vector<unsigned int>& bands)
{
    // The list may repeat or reorder bands: {2, 0, 2} is valid for an input of three channels and
    // needs an output of three.
    if (output->getChannels() != bands.size()) {
        throw common::exception_invalid_value(translate(channel_count_refusal), 1);
    }
    if (input->getColumns() != output->getColumns() || input->getRows() != output->getRows()) {
        throw common::exception_invalid_value(translate(spatial_refusal), 1);
    }
    // Runs before the device pointers are taken, so a refused call leaves the output's memory
    // untouched.
    const std::uint32_t pixels = checked_extraction(*input, bands, channels_messages);
    const cudaStream_t stream = output->get_cuda_stream();
    const cudaStream_t input_stream = input->get_cuda_stream();
    const auto* in = static_cast<const T*>(input->memory()->get_const_device());
    auto* out = static_cast<T*>(output->memory()->get_mutable_device());
    // Must precede the launch: the kernel is queued on the output's stream, which by itself has no
    // ordering against work still pending on the input's stream.
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, input_stream);
    queue_extraction(in, out, bands, dims_of(*input), pixels, stream, true);
}

/// A new output of `channels` channels in the input's memory type, filled from `bands`.
template <typename T>
std::shared_ptr<GenericData<T>> extract_new(const std::shared_ptr<GenericData<const T>>& input,
                                            const std::vector<unsigned int>& bands, const entry_messages& messages,
                                            bool single_by_value)
{
    // Checked before the output is created, so a bad band or an excessive size costs no
    // allocation.
    const std::uint32_t pixels = checked_extraction(*input, bands, messages);
    halvex::data::MemoryFactory::FactoryArgs args;
    args.type = input->getMemoryType();
    // Rows come before columns here, the reverse of the order used by dims_of and the size checks;
    // swapping them would transpose the shape of a non-square output.
    auto output = GenericData<T>::create(input->getRows(), input->getColumns(), bands.size(), args, false,
                                         halvex::data::RowColumnChannel);
    const cudaStream_t stream = output->get_cuda_stream();
    const auto* in = static_cast<const T*>(input->memory()->get_const_device());
    auto* out = static_cast<T*>(output->memory()->get_mutable_device());
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, input->get_cuda_stream());
    queue_extraction(in, out, bands, dims_of(*input), pixels, stream, single_by_value);
    return output;
}

// The dispatch helpers take a pointer to non-const, so const is cast away here while ownership
// stays shared. The input must still only be read afterwards, which extract_into and extract_new
// respect by asking for its const device pointer. A null input stays null and is refused by the
// dispatch.
std::shared_ptr<IGenericData> mutable_handle(const std::shared_ptr<const IGenericData>& input)
{
    return std::const_pointer_cast<IGenericData>(input);
}
}  // namespace

void extractChannels(std::shared_ptr<const IGenericData> input, std::shared_ptr<IGenericData> output,
                     std::vector<unsigned int> bands)
{
    // The input may be mutable or a read-only view. Its element type fixes T, and the output must
    // be the mutable buffer of that same T: a float input with a double output is refused, as is a
    // null output.
    detail::dispatch_readable<extraction_types>(mutable_handle(input), channels_messages.type, [&](auto typed) {
        using T = detail::element_of<decltype(typed)>;
        auto typed_output = detail::typed_or_refuse<T>(output, channels_messages.type);
        // The constness of `typed` selects the overload. Moving `bands` is sound because the
        // dispatch calls this lambda for the first matching type and no other.
        extractChannelsSpecific<T>(std::move(typed), std::move(typed_output), std::move(bands));
    });
}

std::shared_ptr<IGenericData> extractChannels(std::shared_ptr<const IGenericData> input,
                                              std::vector<unsigned int> bands)
{
    // Only read-only views match, so a mutable input that the overload with a given output accepts
    // is refused here. The lambda names its return type because the dispatch needs one common type
    // for every T.
    return detail::dispatch_views<extraction_types>(
        mutable_handle(input), channels_messages.type, [&](auto typed) -> std::shared_ptr<IGenericData> {
            using T = detail::element_of<decltype(typed)>;
            return extractChannelsSpecific<T>(std::move(typed), std::move(bands));
        });
}

std::shared_ptr<IGenericData> extractChannel(std::shared_ptr<const IGenericData> input, unsigned int band,
                                             bool persistent)
{
    return detail::dispatch_views<extraction_types>(
        mutable_handle(input), channel_messages.type, [&](auto typed) -> std::shared_ptr<IGenericData> {
            using T = detail::element_of<decltype(typed)>;
            return extractChannelSpecific<T>(std::move(typed), band, persistent);
        });
}

template <typename T>
void extractChannelsSpecific(const std::shared_ptr<GenericData<T>> input, std::shared_ptr<GenericData<T>> output,
                             std::vector<unsigned int> bands)
{
    extract_into(input, output, bands);
}

template <typename T>
void extractChannelsSpecific(const std::shared_ptr<GenericData<const T>> input, std::shared_ptr<GenericData<T>> output,
                             std::vector<unsigned int> bands)
{
    extract_into(input, output, bands);
}

template <typename T>
std::shared_ptr<GenericData<T>> extractChannelsSpecific(const std::shared_ptr<GenericData<const T>> input,
                                                        std::vector<unsigned int> bands)
{
    // Every band goes through the device list here, a single one too.
    return extract_new(input, bands, channels_messages, false);
}

template <typename T>
std::shared_ptr<GenericData<T>> extractChannelSpecific(const std::shared_ptr<GenericData<const T>> input,
                                                       unsigned int band, bool persistent)
{
    // Band 2 becomes the list {2}, so the output has one channel and the kernel receives the
    // number directly, without a device copy of the list.
    auto output = extract_new(input, {band}, channel_messages, true);
    output->persistent = persistent;
    return output;
}

// The template bodies live in this source, so other sources can link only against the
// instantiations made here.
#define HALVEX_EXTRACT_FOR(T)                                                                                          \
    template HALVEX_EXPORT void extractChannelsSpecific<T>(                                                            \
        const std::shared_ptr<GenericData<T>>, std::shared_ptr<GenericData<T>>, std::vector<unsigned int>);            \
    template HALVEX_EXPORT void extractChannelsSpecific<T>(                                                            \
        const std::shared_ptr<GenericData<const T>>, std::shared_ptr<GenericData<T>>, std::vector<unsigned int>);      \
    template HALVEX_EXPORT std::shared_ptr<GenericData<T>> extractChannelsSpecific<T>(                                 \
        const std::shared_ptr<GenericData<const T>>, std::vector<unsigned int>);                                       \
    template HALVEX_EXPORT std::shared_ptr<GenericData<T>> extractChannelSpecific<T>(                                  \
        const std::shared_ptr<GenericData<const T>>, unsigned int, bool);
// Holds the same five types as extraction_types; a type added there needs a line here for its
// typed functions to be exported.
HALVEX_EXTRACT_FOR(unsigned short)
HALVEX_EXTRACT_FOR(unsigned char)
HALVEX_EXTRACT_FOR(float)
HALVEX_EXTRACT_FOR(unsigned int)
HALVEX_EXTRACT_FOR(double)
#undef HALVEX_EXTRACT_FOR
}  // namespace halvex::cuda::computation
