/*
 * Fills a multi-channel output image from a list of single-channel images, one input per output
 * channel, on the output's CUDA stream. The element types are settled in two steps, the input type
 * T from the first list entry and then the output type U from the output itself. The typed code
 * checks the shapes, makes the output's stream wait for the inputs' streams and launches one
 * kernel. That kernel reaches the inputs through a table of device addresses, which has to be
 * filled before the launch and released after it.
 */
#include <halvex/cuda/computation/merge_channels.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include <cuda_runtime.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/merge_channels.hpp"
#include "stream_temporary.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;
using halvex::data::IGenericData;

constexpr const char* file_text = "lib/utils_computation_cuda/src/kernels/mergeChannels";
constexpr const char* no_inputs_refusal = "MergeChannels called with zero input channels!";
constexpr const char* source_refusal = "Invalid datatype encountered for source data in MergeChannels operator!";
constexpr const char* mixed_refusal = "MergeChannels: Not all input channels have the same type!";
// The message the caller's handlers have always compared, naming another operation.
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Range operator!";
constexpr const char* channel_count_refusal = "MergeChannels: Output channel count does not match input element count!";
constexpr const char* input_channels_refusal = "MergeChannels: Input element has more than one channel!";
constexpr const char* spatial_refusal = "MergeChannels: Input element does not match spatial resolution of output!";
constexpr const char* size_refusal = "MergeChannels cannot process data - Buffer too large!";
}  // namespace

void mergeChannels(std::vector<std::shared_ptr<IGenericData>> inputs, std::shared_ptr<IGenericData> output,
                   float max_value)
{
    // Tested before inputs.front() below, which is undefined on an empty vector.
    if (inputs.empty()) {
        throw common::exception_invalid_argument(std::string(no_inputs_refusal), 1);
    }
    // The first input decides the element type of all.
    detail::dispatch_mutable(inputs.front(), source_refusal, [&](auto first) {
        using T = detail::element_of<decltype(first)>;
        // The lambda gives both arguments away, so it may run only once per call. T comes from the
        // first input alone; the cast refuses the list if a later entry differs.
        impl::mergeChannels_partial<T>(impl::dynamic_ptr_vector_cast<GenericData<T>>(std::move(inputs)),
                                       std::move(output), max_value);
    });
}

namespace impl {
// Casts the whole list or throws, so a partly cast list is not returned. Order is kept, and the
// results share ownership with the originals. A null entry is refused like one of another type,
// since casting a null pointer gives null; an empty list gives an empty list.
template <typename To, typename From>
std::vector<std::shared_ptr<To>> dynamic_ptr_vector_cast(std::vector<std::shared_ptr<From>> items)
{
    std::vector<std::shared_ptr<To>> cast;
    cast.reserve(items.size());
    for (const auto& item : items) {
        auto typed = std::dynamic_pointer_cast<To>(item);
        if (!typed) {
            throw common::exception_cast_error_dynamic(std::string(mixed_refusal), 1);
        }
        cast.push_back(std::move(typed));
    }
    return cast;
}

// Second step of the type choice: T is fixed by now and the output picks U on its own, so float
// output from byte inputs is a valid pair.
template <typename T>
void mergeChannels_partial(std::vector<std::shared_ptr<GenericData<T>>> inputs, std::shared_ptr<IGenericData> output,
                           float max_value)
{
    detail::dispatch_mutable(output, destination_refusal, [&](auto typed_output) {
        using U = detail::element_of<decltype(typed_output)>;
        mergeChannels_specific<T, U>(inputs, std::move(typed_output), max_value);
    });
}

// Checks run from the whole to the parts: channel count, output size, then each input in list
// order, so the first mismatch decides the message.
template <typename T, typename U>
void mergeChannels_specific(std::vector<std::shared_ptr<GenericData<T>>> inputs, std::shared_ptr<GenericData<U>> output,
                            float max_value)
{
    const cudaStream_t stream = output->get_cuda_stream();
    if (inputs.size() != output->getChannels()) {
        throw common::exception_invalid_argument(std::string(channel_count_refusal), 1);
    }
    // Measuring the output is enough: each input must have its rows and columns and a single
    // channel, so none holds more elements.
    const std::uint32_t count = detail::checked_element_count(*output, size_refusal);
    // Raw device addresses in list order; the table owns nothing, the shared pointers in inputs
    // do.
    std::vector<const T*> addresses;
    addresses.reserve(inputs.size());
    for (const auto& input : inputs) {
        if (input->getChannels() != 1) {
            throw common::exception_invalid_argument(std::string(input_channels_refusal), 1);
        }
        if (input->getRows() != output->getRows() || input->getColumns() != output->getColumns()) {
            throw common::exception_invalid_argument(std::string(spatial_refusal), 1);
        }
        // One wait per input on another stream, also when several share one.
        cuda::data::MemoryCudaOptimized::wait_for_stream(stream, input->get_cuda_stream());
        addresses.push_back(static_cast<const T*>(input->memory()->get_const_device()));
    }
    // Placed after the loop so that wrongly shaped inputs are refused for an empty output too. It
    // also keeps dims.z from being 0 in the division below.
    if (count == 0) {
        return;  // no pixel: no table to upload, nothing to launch
    }
    detail::stream_temporary<const T*> table(addresses, stream, file_text);
    auto* out = static_cast<U*>(output->memory()->get_mutable_device());
    const dim3 dims(static_cast<unsigned int>(output->getColumns()), static_cast<unsigned int>(output->getRows()),
                    static_cast<unsigned int>(output->getChannels()));
    // The divided count is the pixels of one channel: a 4 x 3 output with 2 channels has count 24,
    // and 24 / 2 = 12.
    kernels::launch_merge_channels(table.get(), out, dims, max_value, count / dims.z, stream);
    // Must follow the launch, because the kernel reads the table.
    table.release();
}

// The template bodies exist only in this source file, so other files can link only to the
// combinations instantiated here.
#define HALVEX_MERGE_FOR_OUTPUT(T, U)                                                                                  \
    template HALVEX_EXPORT void mergeChannels_specific<T, U>(std::vector<std::shared_ptr<GenericData<T>>>,             \
                                                             std::shared_ptr<GenericData<U>>, float);
// One input type brings its list cast, its partial merge and the merges into five output types.
#define HALVEX_MERGE_FOR_INPUT(T)                                                                                      \
    template HALVEX_EXPORT std::vector<std::shared_ptr<GenericData<T>>>                                                \
        dynamic_ptr_vector_cast<GenericData<T>, IGenericData>(std::vector<std::shared_ptr<IGenericData>>);             \
    template HALVEX_EXPORT void mergeChannels_partial<T>(std::vector<std::shared_ptr<GenericData<T>>>,                 \
                                                         std::shared_ptr<IGenericData>, float);                        \
    HALVEX_MERGE_FOR_OUTPUT(T, unsigned char)                                                                          \
    HALVEX_MERGE_FOR_OUTPUT(T, float)                                                                                  \
    HALVEX_MERGE_FOR_OUTPUT(T, unsigned short)                                                                         \
    HALVEX_MERGE_FOR_OUTPUT(T, unsigned int)                                                                           \
    HALVEX_MERGE_FOR_OUTPUT(T, double)
// Five input types by five output types, 25 merges in all; signed short is in neither list.
HALVEX_MERGE_FOR_INPUT(unsigned char)
HALVEX_MERGE_FOR_INPUT(float)
HALVEX_MERGE_FOR_INPUT(unsigned short)
HALVEX_MERGE_FOR_INPUT(unsigned int)
HALVEX_MERGE_FOR_INPUT(double)
#undef HALVEX_MERGE_FOR_INPUT
#undef HALVEX_MERGE_FOR_OUTPUT
}  // namespace impl
}  // namespace halvex::cuda::computation
