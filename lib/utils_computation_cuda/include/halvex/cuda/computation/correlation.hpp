#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation {
/// The correlation methods; the GPU computes the spectral angle only.
enum class CorrelationType : int {
    SpectralAngle = 0,
    Euclidean = 1,  ///< refused on the GPU
    Pearson = 2,    ///< refused on the GPU
};

/// Queues the labelling of every pixel of `in` on the CUDA stream of `out` and returns without waiting for the GPU.
/// Within the bands `first_band` to `last_band` (inclusive) the pixel's spectrum and `reference` (indexed by band)
/// are each divided by their mean; a pixel whose angle to the reference, in radians, is at most 1 - `threshold`
/// gets `match_label`, every other pixel `nomatch_label` (a window that sums to 0, or `first_band` > `last_band`,
/// never matches). Labels are rounded half up and clamped into an integer output. With `min_result_size` L above 1
/// the match regions that cannot hold an L x L square are then removed: an opening of the labels when `match_label`
/// is greater than `nomatch_label`, else a closing, border replicated (unsigned 8 and 16-bit and float outputs).
/// `in` and `out` are GPU buffers of unsigned 8, 16 or 32 bits, float or double; `out` has the columns and rows of
/// `in` and one channel. `in` waits for its own stream first.
/// Throws exception_cast_error_dynamic for a null, read-only or unsupported buffer and for L above 1 with an
/// unsigned 32-bit or double output, exception_invalid_argument for other dimensions, a non-empty window outside
/// `reference` or `in`, or buffers too large for the GPU's 32-bit counts, exception_implementation_error for the
/// Euclidean and Pearson methods, exception_enum_not_handled for an unknown `type`, the memory layer's
/// exception_implementation_error for a buffer in host memory, exception_cuda_general_failure when the runtime
/// fails. A refused call leaves `out` unchanged.
HALVEX_EXPORT void compute_correlation(std::shared_ptr<halvex::data::IGenericData> in,
                                       std::shared_ptr<halvex::data::IGenericData> out, std::vector<float> reference,
                                       CorrelationType type, float match_label, float nomatch_label, float threshold,
                                       std::uint32_t first_band, std::uint32_t last_band,
                                       std::uint32_t min_result_size);

/// A width x height mask of bytes 255 in device memory, allocated and filled on `stream`. The caller releases it with
/// cudaFreeAsync on the same stream. Throws exception_cuda_general_failure when the runtime fails.
HALVEX_EXPORT unsigned char* getRectNPPMask(int width, int height, cudaStream_t stream);

namespace impl {
/// compute_correlation once the input's element type T is known: finds the output's type U and calls
/// compute_correlation_specific. Throws as compute_correlation does.
template <typename T>
HALVEX_EXPORT void compute_correlation_partial(std::shared_ptr<halvex::data::GenericData<T>> in,
                                               std::shared_ptr<halvex::data::IGenericData> out,
                                               std::vector<float> reference, CorrelationType type, float match_label,
                                               float nomatch_label, float threshold, std::uint32_t first_band,
                                               std::uint32_t last_band, std::uint32_t min_result_size);

/// compute_correlation for one pair of element types: checks, normalises the reference, queues the labelling and
/// the clean-up. Throws as compute_correlation does.
template <typename T, typename U>
HALVEX_EXPORT void compute_correlation_specific(std::shared_ptr<halvex::data::GenericData<T>> in,
                                                std::shared_ptr<halvex::data::GenericData<U>> out,
                                                std::vector<float> reference, CorrelationType type, float match_label,
                                                float nomatch_label, float threshold, std::uint32_t first_band,
                                                std::uint32_t last_band, std::uint32_t min_result_size);
}  // namespace impl
}  // namespace halvex::cuda::computation
