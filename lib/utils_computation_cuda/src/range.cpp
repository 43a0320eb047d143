/*
 * Reduces a chosen list of channels of an image to one value per pixel, such as an average, a
 * median or an integral over wavelengths, and writes it to a single-channel output. The input's
 * element type is resolved first, then the output's, and the typed function validates shapes and
 * bands before it hands anything to the device. The requested type is mapped to a kernel
 * statistic, with shortcuts for a single band. Band indices, and for the integral their
 * wavelengths, are uploaded as temporaries of the output's stream and released only after the
 * launch.
 */
#include <halvex/cuda/computation/range.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <cuda_runtime.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/cuda/data/memory_cuda_optimized.hpp>

#include "element_count.hpp"
#include "element_dispatch.hpp"
#include "kernels/element_types.hpp"
#include "kernels/range.hpp"
#include "stream_temporary.hpp"

namespace halvex::cuda::computation {
namespace {
using halvex::data::GenericData;
using kernels::range_statistic;
using wavelength_list = std::optional<std::vector<std::uint32_t>>;

constexpr const char* source_path = "lib/utils_computation_cuda/src/kernels/range";
constexpr const char* source_refusal = "Invalid datatype encountered for source data in Range operator!";
constexpr const char* destination_refusal = "Invalid datatype encountered for destination data in Range operator!";
constexpr const char* dimension_refusal = "Range operator cannot process data - Input and output dimensions do not "
                                          "match or output has more than one channel!";
constexpr const char* band_refusal = "Range operator cannot process data - Band list empty or band index out of range!";
constexpr const char* size_refusal = "Range operator cannot process data - Buffer too large!";
// The 256 is spelled out here while the test uses kernels::median_band_limit, so a change of the
// limit has to touch both.
constexpr const char* median_refusal =
    "CUDA Range operator with method 'median' does not support more than 256 channels!";
constexpr const char* integral_refusal =
    "Range operator 'Integral' called without providing a wavelength vector - Cannot compute";
constexpr const char* envelope_refusal =
    "Range operator 'Envelope' called without providing a wavelength vector - Cannot compute";
constexpr const char* fwhm_refusal = "FWHM not implemented for CUDA";
constexpr const char* type_refusal = "Invalid/Unknown range computation type!";

// The types whose bands index the wavelength list; for the others that list may be short or
// absent.
bool reads_wavelengths(RangeType type)
{
    return type == RangeType::integral || type == RangeType::envelope;
}

/// Refuses a list that a kernel would read past: empty, an index beyond the input's channels, or, where the
/// statistic will look its bands' wavelengths up, beyond the wavelength list.
void check_band_list(const std::vector<std::uint32_t>& bands, std::uint64_t channels,
                     const wavelength_list& wavelengths, RangeType type)
{
    const auto refuse = [] { throw common::exception_invalid_argument(std::string(band_refusal), 1); };
    // Has to precede the search for the maximum, whose result on an empty list is end() and must
    // not be dereferenced.
    if (bands.empty()) {
        refuse();
    }
    // Indices are unsigned, so testing the largest covers the whole list. With 4 channels, {0, 3}
    // passes and {0, 4} is refused. Repeated bands and any order are accepted.
    const std::uint64_t largest = *std::max_element(bands.begin(), bands.end());
    if (largest >= channels) {
        refuse();
    }
    // A missing wavelength list is not judged here; statistic_for refuses it with a message of its
    // own.
    if (reads_wavelengths(type) && wavelengths && largest >= wavelengths->size()) {
        refuse();
    }
}

/// The kernel for `type` over n listed bands, or the refusal of the request.
range_statistic statistic_for(RangeType type, std::uint32_t n, bool has_wavelengths)
{
    // A single band is its own average, median, extreme and sum: the minimum kernel hands it out unchanged. Its
    // spread and its wavelength statistics are 0, which their own kernels give.
    const range_statistic own_value = range_statistic::minval;
    // Callers have passed check_band_list, so n is at least 1.
    switch (type) {
    case RangeType::average: return n == 1 ? own_value : range_statistic::average;
    case RangeType::median:
        if (n > kernels::median_band_limit) {
            throw common::exception_invalid_argument(std::string(median_refusal), 1);
        }
        return n == 1 ? own_value : range_statistic::median;
    case RangeType::minval: return range_statistic::minval;
    case RangeType::maxval: return n == 1 ? own_value : range_statistic::maxval;
    // No shortcut for one band: the wavelength list is demanded even though the result would be 0.
    case RangeType::integral:
        if (!has_wavelengths) {
            throw common::exception_invalid_argument(std::string(integral_refusal), 1);
        }
        return range_statistic::integral;
    case RangeType::envelope:
        if (!has_wavelengths) {
            throw common::exception_invalid_argument(std::string(envelope_refusal), 1);
        }
        return range_statistic::envelope;
    // A known request without a kernel, refused whatever the bands are.
    case RangeType::fwhm: throw common::exception_implementation_error(std::string(fwhm_refusal), 1);
    case RangeType::stddev: return range_statistic::stddev;
    case RangeType::variance: return range_statistic::variance;
    case RangeType::sum: return n == 1 ? own_value : range_statistic::sum;
    }
    // Reached only by a value outside the enumerators above, for example one cast from an integer.
    throw common::exception_enum_not_handled(std::string(type_refusal), 1);
}
}  // namespace

void compute_range(std::shared_ptr<halvex::data::IGenericData> in, std::shared_ptr<halvex::data::IGenericData> out,
                   std::vector<std::uint32_t> bands, std::optional<std::vector<std::uint32_t>> wavelengths,
                   RangeType type)
{
    detail::dispatch_mutable(in, source_refusal, [&](auto typed_in) {
        using T = detail::element_of<decltype(typed_in)>;
        // The next step takes an optional of a const vector, another type than this parameter;
        // building it in place lets the list be moved rather than copied.
        std::optional<const std::vector<std::uint32_t>> listed_wavelengths;
        if (wavelengths) {
            listed_wavelengths.emplace(std::move(*wavelengths));
        }
        // Everything is moved out of the captures, so this lambda may run only once per call.
        impl::compute_range_partial<T>(std::move(typed_in), std::move(out), std::move(bands),
                                       std::move(listed_wavelengths), type);
    });
}

namespace impl {
template <typename T>
void compute_range_partial(std::shared_ptr<GenericData<T>> in, std::shared_ptr<halvex::data::IGenericData> out,
                           std::vector<std::uint32_t> bands,
                           std::optional<const std::vector<std::uint32_t>> wavelengths, RangeType type)
{
    // Resolves the output type with T already fixed. Converting the wavelengths back to a
    // non-const list copies them, because a const vector cannot be moved from.
    detail::dispatch_mutable(out, destination_refusal, [&](auto typed_out) {
        using U = detail::element_of<decltype(typed_out)>;
        compute_range_specific<T, U>(std::move(in), std::move(typed_out), std::move(bands),
                                     wavelength_list(std::move(wavelengths)), type);
    });
}

// Does the work for one pair of types. Shape, bands and sizes are checked in that order before a
// device address is taken, and a request the statistic cannot serve is refused before the launch,
// so the output is not written by a refused call.
template <typename T, typename U>
void compute_range_specific(std::shared_ptr<GenericData<T>> in, std::shared_ptr<GenericData<U>> out,
                            std::vector<std::uint32_t> bands, std::optional<std::vector<std::uint32_t>> wavelengths,
                            RangeType type)
{
    // The output's stream first: an output in host memory is refused before any size is looked at.
    const cudaStream_t stream = out->get_cuda_stream();
    // Compared in the kernels' 32 bits; larger dimensions are refused by the size limit below.
    const dim3 dims(static_cast<std::uint32_t>(in->getColumns()), static_cast<std::uint32_t>(in->getRows()),
                    static_cast<std::uint32_t>(in->getChannels()));
    // The output must have the input's columns and rows and exactly one channel.
    if (static_cast<std::uint32_t>(out->getColumns()) != dims.x ||
        static_cast<std::uint32_t>(out->getRows()) != dims.y || static_cast<std::uint32_t>(out->getChannels()) != 1u) {
        throw common::exception_invalid_argument(std::string(dimension_refusal), 1);
    }
    // Receives the channel count at full width, not the 32-bit dims.z, so the comparison does not
    // depend on the narrowing.
    check_band_list(bands, in->getChannels(), wavelengths, type);
    detail::checked_element_count(*in, size_refusal);
    // The output has one channel, so its element count is the number of pixels.
    const std::uint32_t pixels = detail::checked_element_count(*out, size_refusal);

    const auto* src = static_cast<const T*>(in->memory()->get_const_device());
    auto* dst = static_cast<U*>(out->memory()->get_mutable_device());
    // Input and output may belong to different streams; the kernel on the output's stream must not
    // start before pending work on the input is done.
    cuda::data::MemoryCudaOptimized::wait_for_stream(stream, in->get_cuda_stream());

    const auto n = static_cast<std::uint32_t>(bands.size());
    if (pixels == 0) {
        statistic_for(type, n, wavelengths.has_value());  // the same refusals, with nothing to compute
        return;
    }
    // The kernel reads the list after this call has returned: it lives as work of the stream.
    detail::stream_temporary<std::uint32_t> device_bands(bands, stream, source_path);
    // May still throw with the bands already uploaded; device_bands then cleans up as it goes out
    // of scope.
    const range_statistic statistic = statistic_for(type, n, wavelengths.has_value());
    // Wavelengths and span start out empty; only the integral fills the first and only the
    // envelope the second.
    kernels::range_bands listed{device_bands.get(), n, nullptr, 0.0f};
    // Declared outside the branch because the device copy has to outlive it until the kernel is
    // launched.
    std::optional<detail::stream_temporary<float>> device_wavelengths;
    if (statistic == range_statistic::integral) {
        // Rearranged to follow the band list, so entry k belongs to bands[k]. Bands {4, 2} with
        // wavelengths {500, 510, 520, 530, 540} give {540, 520}, and the kernel needs no second
        // lookup.
        std::vector<float> listed_wavelengths(n);
        std::transform(bands.begin(), bands.end(), listed_wavelengths.begin(),
                       [&](std::uint32_t band) { return static_cast<float>((*wavelengths)[band]); });
        device_wavelengths.emplace(listed_wavelengths, stream, source_path);
        listed.wavelengths = device_wavelengths->get();
    } else if (statistic == range_statistic::envelope) {
        // Signed: a list running towards shorter wavelengths has a negative span.
        const auto first = static_cast<std::int64_t>((*wavelengths)[bands.front()]);
        const auto last = static_cast<std::int64_t>((*wavelengths)[bands.back()]);
        // First and last are taken in list order, not by size: 500 to 700 gives 200 and 700 to 500
        // gives -200, which unsigned 32-bit arithmetic would turn into 4294967096.
        listed.span = static_cast<float>(last - first);
    }
    // Both temporaries must be filled by now, and neither may be released earlier, since the
    // kernel reads them through listed.
    kernels::launch_range(statistic, src, dst, listed, dims, stream);
    if (device_wavelengths) {
        device_wavelengths->release();
    }
    device_bands.release();
}

// The bodies live only in this source file, so callers elsewhere can link just to what is
// instantiated here: one partial function per input type.
#define HALVEX_RANGE_PARTIAL(T)                                                                                        \
    template HALVEX_EXPORT void compute_range_partial<T>(                                                              \
        std::shared_ptr<GenericData<T>>, std::shared_ptr<halvex::data::IGenericData>, std::vector<std::uint32_t>,      \
        std::optional<const std::vector<std::uint32_t>>, RangeType);
// One typed function per pair of input and output type, the combinations that the two dispatch
// steps lead to.
#define HALVEX_RANGE_SPECIFIC(T, U)                                                                                    \
    template HALVEX_EXPORT void compute_range_specific<T, U>(std::shared_ptr<GenericData<T>>,                          \
                                                             std::shared_ptr<GenericData<U>>,                          \
                                                             std::vector<std::uint32_t>, wavelength_list, RangeType);
HALVEX_FOR_EACH_ELEMENT_TYPE(HALVEX_RANGE_PARTIAL)
HALVEX_FOR_EACH_ELEMENT_PAIR(HALVEX_RANGE_SPECIFIC)
#undef HALVEX_RANGE_PARTIAL
#undef HALVEX_RANGE_SPECIFIC
}  // namespace impl
}  // namespace halvex::cuda::computation
