#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {
/// The per-pixel statistic of compute_range.
enum class RangeType : int {
    average = 0,
    median = 1,  ///< at most 256 listed bands
    minval = 2,
    maxval = 3,
    integral = 4,  ///< trapezoids over the listed bands' wavelengths; needs the wavelength list
    envelope = 5,  ///< mean of the first and last listed value times their wavelength span; needs the list
    fwhm = 6,      ///< not computed on the GPU
    stddev = 7,
    variance = 8,
    sum = 9,
};

/// Queues, on the CUDA stream of `out` after that stream has waited for the stream of `in`, one statistic per pixel
/// of `in` over the pixel's values in the listed bands (channel indices, in list order, repetitions allowed), and
/// returns without waiting for the GPU. `out` has the columns and rows of `in` and one channel; both have any of the
/// element types unsigned 8, 16 and 32 bits, float and double. `wavelengths` holds one wavelength per channel of
/// `in` and is read only by the integral and the envelope. A list of one band gives every pixel its value in that
/// band for the average, median, minimum, maximum and sum, and 0 for the integral, envelope, standard deviation
/// and variance. Sums, means, dispersions and the wavelength statistics are single precision; minimum,
/// maximum and the median of an odd count keep the input's type; integer outputs keep low bits.
/// Throws exception_cast_error_dynamic for a null, read-only or unsupported buffer, the memory layer's
/// exception_implementation_error for a buffer in host memory, exception_invalid_argument for an output of another
/// size or with more than one channel, an empty band list, a band index at or beyond the channels of `in` (or,
/// for integral and envelope, beyond `wavelengths`), an input of 2^32 - 255 elements or more, a median over more
/// than 256 bands or an integral or envelope without wavelengths, exception_implementation_error for fwhm,
/// exception_enum_not_handled for a `type` outside the ten, exception_cuda_general_failure when the runtime fails.
HALVEX_EXPORT void compute_range(std::shared_ptr<halvex::data::IGenericData> in,
                                 std::shared_ptr<halvex::data::IGenericData> out, std::vector<std::uint32_t> bands,
                                 std::optional<std::vector<std::uint32_t>> wavelengths, RangeType type);

namespace impl {
/// compute_range once the input's element type T is known: finds the output's type U and calls
/// compute_range_specific. Throws as compute_range does.
template <typename T>
HALVEX_EXPORT void compute_range_partial(std::shared_ptr<halvex::data::GenericData<T>> in,
                                         std::shared_ptr<halvex::data::IGenericData> out,
                                         std::vector<std::uint32_t> bands,
                                         std::optional<const std::vector<std::uint32_t>> wavelengths, RangeType type);

/// compute_range for one pair of element types: checks the arguments, orders the streams, uploads the band list
/// (and the integral's wavelengths) and queues the kernel. Throws as compute_range does.
template <typename T, typename U>
HALVEX_EXPORT void compute_range_specific(std::shared_ptr<halvex::data::GenericData<T>> in,
                                          std::shared_ptr<halvex::data::GenericData<U>> out,
                                          std::vector<std::uint32_t> bands,
                                          std::optional<std::vector<std::uint32_t>> wavelengths, RangeType type);
}  // namespace impl
}  // namespace halvex::cuda::computation
