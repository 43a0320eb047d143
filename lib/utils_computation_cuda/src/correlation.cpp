/*
 * Labels the pixels of a multi-band image by how well their spectrum matches a reference spectrum,
 * and can then clean the label image with a morphological filter. Two dispatch steps turn the
 * untyped input and output into typed ones. The typed worker then checks dimensions and band
 * window, normalises the reference on the host and queues the labelling kernel on the output's
 * stream. That stream carries the whole chain: it first waits for the input's stream, and a
 * requested filter runs on it after the kernel, reading temporary labels and writing the output.
 * The checks precede the launch, so a refused call queues no labelling.
 */
#include <halvex/cuda/computation/correlation.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <cuda_runtime.h>
#include <halvex_cuda/element_conversion.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "correlation_filter.hpp"
#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/correlation.hpp"
#include "kernels/element_types.hpp"
#include "scalar_conversion.hpp"
#include "stream_temporary.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;

constexpr const char* source_refusal = "Invalid datatype encountered for source data in Correlation operator!";
constexpr const char* destination_refusal =
    "Invalid datatype encountered for destination data in Correlation operator!";
constexpr const char* dimension_refusal = "Correlation operator cannot process data - Input and output dimensions do "
                                          "not match or output has more than one channel!";
constexpr const char* window_refusal =
    "Correlation operator cannot process data - Band window outside reference or input!";
constexpr const char* count_refusal = "Correlation operator cannot process data - Buffer too large!";
constexpr const char* method_refusal = "Not implemented yet!";
constexpr const char* type_refusal = "Invalid/Unknown correlation type!";
constexpr const char* filter_refusal =
    "Error in operator Correlation: Minimum object size is not supported for this data type!";

// The output types the label filter can handle. They have to match the types for which
// correlation_filter.cpp instantiates its templates: a type added here alone compiles but does not
// link. Other types remain valid outputs as long as no filter is wanted.
template <typename U>
constexpr bool filterable = std::is_same_v<U, unsigned char> || std::is_same_v<U, unsigned short> ||
                            std::is_same_v<U, float>;

void check_type(CorrelationType type)
{
    // There is no default case, so a value outside the enumerators, which a cast from an integer
    // can produce, matches nothing and reaches the throw after the switch.
    switch (type) {
    case CorrelationType::SpectralAngle: return;
    case CorrelationType::Euclidean:
    case CorrelationType::Pearson: throw common::exception_implementation_error(std::string(method_refusal), 1);
    }
    throw common::exception_enum_not_handled(std::string(type_refusal), 1);
}

/// Writes reference / mean over the window, every element, to `normalised` and returns the norm of the result over
/// the window (0 for an empty window). The mean is summed in double in band order and rounded to float once.
float normalise_reference(const std::vector<float>& reference, std::uint32_t first_band, std::uint32_t last_band,
                          float* normalised)
{
    double sum = 0.0;
    // The counter has 64 bits so that the loop ends for every last_band: a 32-bit one would wrap
    // to 0 after 4294967295 and never exceed it.
    for (std::uint64_t b = first_band; b <= last_band; ++b) {
        sum += reference[b];
    }
    // The band count as the kernels count it, in 32 bits.
    const float mean = halvex_cuda::round_to_float(sum / static_cast<double>(last_band - first_band + 1u));
    // Bands outside the window are scaled too, so the buffer has no unset element and keeps the
    // reference's band indices. For {2, 4, 6} and the window 0 to 2 the mean is 4 and the result
    // {0.5, 1, 1.5}.
    for (std::size_t i = 0; i < reference.size(); ++i) {
        normalised[i] = reference[i] / mean;
    }
    // Continuing that example, the sum is 0.25 + 1 + 2.25 = 3.5 and the norm about 1.871. Unlike
    // the mean, this sum is kept in float.
    float norm_squared = 0.0f;
    for (std::uint64_t b = first_band; b <= last_band; ++b) {
        norm_squared += normalised[b] * normalised[b];
    }
    return std::sqrt(norm_squared);
}
}  // namespace

void compute_correlation(std::shared_ptr<halvex::data::IGenericData> in,
                         std::shared_ptr<halvex::data::IGenericData> out, std::vector<float> reference,
                         CorrelationType type, float match_label, float nomatch_label, float threshold,
                         std::uint32_t first_band, std::uint32_t last_band, std::uint32_t min_result_size)
{
    detail::dispatch_mutable(in, source_refusal, [&](auto typed_in) {
        using T = detail::element_of<decltype(typed_in)>;
        // The captured output and reference are moved on, so the callable is good for a single
        // run: a second one would pass a null output.
        impl::compute_correlation_partial<T>(std::move(typed_in), std::move(out), std::move(reference), type,
                                             match_label, nomatch_label, threshold, first_band, last_band,
                                             min_result_size);
    });
}

namespace impl {
template <typename T>
void compute_correlation_partial(std::shared_ptr<GenericData<T>> in, std::shared_ptr<halvex::data::IGenericData> out,
                                 std::vector<float> reference, CorrelationType type, float match_label,
                                 float nomatch_label, float threshold, std::uint32_t first_band,
                                 std::uint32_t last_band, std::uint32_t min_result_size)
{
    detail::dispatch_mutable(out, destination_refusal, [&](auto typed_out) {
        using U = detail::element_of<decltype(typed_out)>;
        // Both element types are fixed from here on, which lets the worker choose its filter code
        // with if constexpr.
        compute_correlation_specific<T, U>(std::move(in), std::move(typed_out), std::move(reference), type, match_label,
                                           nomatch_label, threshold, first_band, last_band, min_result_size);
    });
}

template <typename T, typename U>
void compute_correlation_specific(std::shared_ptr<GenericData<T>> in, std::shared_ptr<GenericData<U>> out,
                                  std::vector<float> reference, CorrelationType type, float match_label,
                                  float nomatch_label, float threshold, std::uint32_t first_band,
                                  std::uint32_t last_band, std::uint32_t min_result_size)
{
    // The output's stream first: an output in host memory is refused before any size is looked at.
    const cudaStream_t stream = out->get_cuda_stream();
    const auto [columns, rows, channels] = detail::dimensions_of(*in);
    // One label per pixel: a 640 x 480 x 120 input needs a 640 x 480 x 1 output.
    if (out->getColumns() != columns || out->getRows() != rows || out->getChannels() != 1) {
        throw common::exception_invalid_argument(std::string(dimension_refusal), 1);
    }
    // Both the host normalisation and the kernel read every band of a non-empty window.
    if (first_band <= last_band && (last_band >= reference.size() || last_band >= channels)) {
        // last_band is inclusive: with 120 bands, 119 passes and 120 ends up here. An empty window
        // (first_band > last_band) is let through whatever its bounds.
        throw common::exception_invalid_argument(std::string(window_refusal), 1);
    }
    // Called only for its refusal; the input's count is not used further.
    detail::checked_element_count(*in, count_refusal);
    const std::uint32_t pixels = detail::checked_element_count(*out, count_refusal);
    // 0 and 1 both mean no filter, as a square of one pixel would leave the labels unchanged.
    const bool filter = min_result_size > 1;
    // An image without pixels runs no filter: NPP refuses empty images.
    std::optional<detail::filter_geometry> geometry;
    if constexpr (filterable<U>) {
        if (filter && pixels > 0) {
            // Worked out before this function allocates a buffer, so sizes that NPP's int
            // parameters cannot hold are refused early.
            geometry = detail::filter_geometry_of<U>(columns, rows, min_result_size, count_refusal);
        }
    }

    // Sized by the whole reference, not by the window, because normalise_reference writes one
    // value per reference band.
    const auto normalised = detail::stream_bound_buffer<float>(reference.size(), 1, 1, stream);
    auto* normalised_host = static_cast<float*>(normalised->memory()->get_mutable());
    // With a filter the labels go to a temporary image, which the filter reads to write the output.
    const auto labels = filter ? detail::stream_bound_buffer<U>(rows, columns, 1, stream) : out;
    const auto* in_device = static_cast<const T*>(in->memory()->get_const_device());
    // Without a filter this is the output's own memory, so the kernel writes the final result
    // directly.
    auto* labels_device = static_cast<U*>(labels->memory()->get_mutable_device());
    // Makes work queued on the output's stream from here on start after the input is complete. It
    // follows the request for the input's device pointer so that it also covers any work which
    // that request queues.
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, in->get_cuda_stream());
    // Checked this late, wrong dimensions, a bad window or an oversized buffer are reported in
    // preference to a wrong type.
    check_type(type);
    if constexpr (!filterable<U>) {
        if (filter) {
            // Refused before the labelling is queued: nothing would read its labels.
            throw common::exception_cast_error_dynamic(std::string(filter_refusal), 1);
        }
    }

    kernels::angle_labelling<U> labelling{};
    labelling.reference_norm = normalise_reference(reference, first_band, last_band, normalised_host);
    // The device side is asked for only after the previous statement has filled the host side; the
    // two must not be swapped.
    labelling.reference = static_cast<const float*>(normalised->memory()->get_mutable_device());
    labelling.first_band = first_band;
    labelling.last_band = last_band;
    // Subtracted in double and rounded once: a threshold of 0.25 gives a limit of 0.75.
    labelling.angle_limit = halvex_cuda::round_to_float(1.0 - static_cast<double>(threshold));
    // For an integer U, labels such as 1.2 and 1.4 can become the same value, so the filter below
    // is given the labels as received.
    labelling.match = detail::rounded_as<U>(match_label);
    labelling.nomatch = detail::rounded_as<U>(nomatch_label);
    const dim3 in_dims(static_cast<unsigned int>(columns), static_cast<unsigned int>(rows),
                       static_cast<unsigned int>(channels));
    kernels::launch_correlation_sam(in_device, labels_device, in_dims, labelling, stream);

    if constexpr (filterable<U>) {
        // Empty when no filter is wanted or the image has no pixels; in both cases nothing is left
        // to write.
        if (geometry) {
            detail::filter_labels(labels_device, *out, *geometry, match_label, nomatch_label, stream);
        }
    }
}

#define HALVEX_CORRELATION_PARTIAL(T)                                                                                  \
    template HALVEX_EXPORT void compute_correlation_partial<T>(                                                        \
        std::shared_ptr<GenericData<T>>, std::shared_ptr<halvex::data::IGenericData>, std::vector<float>,              \
        CorrelationType, float, float, float, std::uint32_t, std::uint32_t, std::uint32_t);
#define HALVEX_CORRELATION_SPECIFIC(T, U)                                                                              \
    template HALVEX_EXPORT void compute_correlation_specific<T, U>(                                                    \
        std::shared_ptr<GenericData<T>>, std::shared_ptr<GenericData<U>>, std::vector<float>, CorrelationType, float,  \
        float, float, std::uint32_t, std::uint32_t, std::uint32_t);
// The templates are defined in this source file, so other units can link only to the combinations
// instantiated here: one partial per input type and one specific per input and output pair.
HALVEX_FOR_EACH_ELEMENT_TYPE(HALVEX_CORRELATION_PARTIAL)
HALVEX_FOR_EACH_ELEMENT_PAIR(HALVEX_CORRELATION_SPECIFIC)
#undef HALVEX_CORRELATION_PARTIAL
#undef HALVEX_CORRELATION_SPECIFIC
}  // namespace impl
}  // namespace halvex::cuda::computation
