/*
 * Prepares a single-channel threshold on the GPU and launches it as one kernel. The untyped entry
 * resolves the input's element type, a second step resolves the output's, and the fully typed step
 * checks the shapes and launches. A refused input type is therefore reported before a refused
 * output type, and both before a shape mismatch. The kernel goes on the output's stream, behind a
 * wait for the input's stream.
 */
#include <halvex/cuda/computation/threshold.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include <cuda_runtime.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/element_types.hpp"
#include "kernels/threshold.hpp"
#include "scalar_conversion.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;

constexpr const char* source_refusal = "Invalid datatype encountered for source data in Threshold operator!";
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Threshold operator!";
// The plug-in's threshold node quotes these two as they stand.
constexpr const char* channel_refusal =
    "Range operator cannot process data - Input or output have more than one channel!";
constexpr const char* size_refusal =
    "Range operator cannot process data - Input and output don't have matching spatial resolution!";
constexpr const char* count_refusal = "Threshold operator cannot process data - Buffer too large!";
}  // namespace

void compute_threshold(std::shared_ptr<halvex::data::IGenericData> in, std::shared_ptr<halvex::data::IGenericData> out,
                       double threshold, double defaultto, bool lowpass)
{
    detail::dispatch_mutable(in, source_refusal, [&](auto typed_in) {
        using T = detail::element_of<decltype(typed_in)>;
        // The move empties `out`, so this lambda may run at most once per call.
        impl::compute_threshold_partial<T>(std::move(typed_in), std::move(out), threshold, defaultto, lowpass);
    });
}

namespace impl {
template <typename T>
void compute_threshold_partial(std::shared_ptr<GenericData<T>> in, std::shared_ptr<halvex::data::IGenericData> out,
                               double threshold, double defaultto, bool lowpass)
{
    detail::dispatch_mutable(out, destination_refusal, [&](auto typed_out) {
        using U = detail::element_of<decltype(typed_out)>;
        compute_range_specific<T, U>(std::move(in), std::move(typed_out), threshold, defaultto, lowpass);
    });
}

template <typename T, typename U>
void compute_range_specific(std::shared_ptr<GenericData<T>> in, std::shared_ptr<GenericData<U>> out, double threshold,
                            double defaultto, bool lowpass)
{
    // Taken before the checks, so an output whose memory has no stream is refused here, ahead of
    // any complaint about channels or size.
    const cudaStream_t stream = out->get_cuda_stream();
    if (in->getChannels() != 1 || out->getChannels() != 1) {
        throw common::exception_invalid_argument(std::string(channel_refusal), 1);
    }
    // Columns and rows are compared one by one: 4 x 3 against 3 x 4 is refused although both hold
    // 12 elements.
    if (in->getColumns() != out->getColumns() || in->getRows() != out->getRows()) {
        throw common::exception_invalid_argument(std::string(size_refusal), 1);
    }
    // With one channel and equal sizes, the input's count holds for the output too. It has to fit
    // 32 bits, and is checked before any device memory is asked for.
    const std::uint32_t count = detail::checked_element_count(*in, count_refusal);

    const auto* in_device = static_cast<const T*>(in->memory()->get_const_device());
    auto* out_device = static_cast<U*>(out->memory()->get_mutable_device());
    // The input may still be being written on its own stream, so the wait must be in place before
    // the launch below.
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, in->get_cuda_stream());
    // The threshold is passed in the input's type and the default in the output's, so each is
    // converted once here, not per element.
    kernels::launch_threshold(in_device, out_device, count, detail::scalar_as<T>(threshold),
                              detail::scalar_as<U>(defaultto), lowpass, stream);
}

#define HALVEX_THRESHOLD_PARTIAL(T)                                                                                    \
    template HALVEX_EXPORT void compute_threshold_partial<T>(                                                          \
        std::shared_ptr<GenericData<T>>, std::shared_ptr<halvex::data::IGenericData>, double, double, bool);
#define HALVEX_THRESHOLD_SPECIFIC(T, U)                                                                                \
    template HALVEX_EXPORT void compute_range_specific<T, U>(std::shared_ptr<GenericData<T>>,                          \
                                                             std::shared_ptr<GenericData<U>>, double, double, bool);
// Stays below the definitions, because an explicit instantiation needs the template's body.
HALVEX_FOR_EACH_ELEMENT_TYPE(HALVEX_THRESHOLD_PARTIAL)
HALVEX_FOR_EACH_ELEMENT_PAIR(HALVEX_THRESHOLD_SPECIFIC)
#undef HALVEX_THRESHOLD_PARTIAL
#undef HALVEX_THRESHOLD_SPECIFIC
}  // namespace impl
}  // namespace halvex::cuda::computation
