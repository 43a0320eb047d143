#pragma once
// The GPU launches of the Delvane module: dark subtraction and reflectance of a cube in place, and the
// spectral-radiance preparation of a raw frame.
#include <memory>
#include <optional>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::cuda::delvane {
// Common to the three: every buffer is moved to memory of type 2 first (the caller's objects change placement);
// the kernel is queued on `stream`, else on the stream of the first output, after the work pending on the other
// buffers' streams, which then wait for it; nothing waits on the host. The settings correct_ref_integration_time
// and dark_underflow_tolerance_counts are read at every call. Throws exception_invalid_argument before anything
// is queued: element types in argument order (a missing buffer counts as a wrong type), then references or info
// layers of other dims than the cube (or frame), info layers of more than one channel, other layouts than
// row-column-channel.

/// Subtracts `dark` (8 or 16 bits; times `factor` with the setting) from `cube` (8 or 16 bits) and ORs the
/// dark's info words into `info` (saturation as 0x0008; 0x0008 too for a difference below minus the tolerance).
HALVEX_EXPORT void cudaDarkSubtract(std::shared_ptr<::halvex::data::IGenericData> cube,
                                    std::shared_ptr<::halvex::data::IGenericData> info,
                                    std::shared_ptr<const ::halvex::data::IGenericData> dark,
                                    std::shared_ptr<const ::halvex::data::IGenericData> dark_info, double factor,
                                    std::optional<cudaStream_t> stream = std::nullopt);

/// Turns the 16-bit `cube` into reflectance in units of 1/10000 against white, dark and white-dark cubes (8 or 16
/// bits each), with their info words ORed into `info` (saturation of dark 0x0008, white 0x0004, white-dark 0x0010;
/// 0x0020 for a value clamped at 65535).
HALVEX_EXPORT void cudaReflectance(std::shared_ptr<::halvex::data::IGenericData> cube,
                                   std::shared_ptr<::halvex::data::IGenericData> info,
                                   std::shared_ptr<const ::halvex::data::IGenericData> dark,
                                   std::shared_ptr<const ::halvex::data::IGenericData> dark_info,
                                   std::shared_ptr<const ::halvex::data::IGenericData> white,
                                   std::shared_ptr<const ::halvex::data::IGenericData> white_info,
                                   std::shared_ptr<const ::halvex::data::IGenericData> white_dark,
                                   std::shared_ptr<const ::halvex::data::IGenericData> white_dark_info,
                                   double dark_factor, double white_factor, double white_dark_factor,
                                   std::optional<cudaStream_t> stream = std::nullopt);

/// Writes (raw - dark) / (white - white_dark) * scale into the float frame `processed` and the dark's info words
/// into `processed_info` (its previous content is not kept). The two reference info buffers are checked, not read.
HALVEX_EXPORT void cudaPrepareSprad(std::shared_ptr<::halvex::data::IGenericData> processed,
                                    std::shared_ptr<::halvex::data::IGenericData> processed_info,
                                    std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                    std::shared_ptr<const ::halvex::data::IGenericData> dark,
                                    std::shared_ptr<const ::halvex::data::IGenericData> dark_info,
                                    std::shared_ptr<const ::halvex::data::IGenericData> white,
                                    std::shared_ptr<const ::halvex::data::IGenericData> white_info,
                                    std::shared_ptr<const ::halvex::data::IGenericData> white_dark,
                                    std::shared_ptr<const ::halvex::data::IGenericData> white_dark_info,
                                    double dark_factor, double scale,
                                    std::optional<cudaStream_t> stream = std::nullopt);
}  // namespace halvex::cuda::delvane
