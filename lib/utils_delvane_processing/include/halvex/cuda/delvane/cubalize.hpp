#pragma once
// The GPU application of a cubalize look-up table: the launches behind GpuLutProcessor.
#include <memory>
#include <optional>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::cuda::delvane {
/// {columns, rows, channels} of `item`, each cut to 32 bits.
HALVEX_EXPORT dim3 dim3_from_generic_data(const std::shared_ptr<const ::halvex::data::IGenericData>& item);

/// Queues the cube of `raw` through `lut` on the cube's stream and ORs the flags into channel 0 of `info` on the
/// info layer's stream, which waits for the cube's first; returns without waiting. Every buffer is moved to memory
/// of type 2 first (the caller's objects change placement). raw_info (16-bit per raw pixel) and factors (float per
/// table channel) come together or not at all. Throws exception_invalid_argument, before anything is queued, for
/// buffers of another element type, shape or layout than row-column-channel, and a channel past the table's.
HALVEX_EXPORT void cudaCubalizePrepared(std::shared_ptr<::halvex::data::IGenericData> cube,
                                        std::shared_ptr<::halvex::data::IGenericData> info,
                                        std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                        std::shared_ptr<const ::halvex::data::IGenericData> lut,
                                        std::shared_ptr<const ::halvex::data::IGenericData> raw_info,
                                        std::shared_ptr<const ::halvex::data::IGenericData> factors,
                                        std::optional<unsigned long> channel);

/// cudaCubalizePrepared without raw info and factors.
HALVEX_EXPORT void cudaCubalize(std::shared_ptr<::halvex::data::IGenericData> cube,
                                std::shared_ptr<::halvex::data::IGenericData> info,
                                std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                std::shared_ptr<const ::halvex::data::IGenericData> lut,
                                std::optional<unsigned long> channel);
}  // namespace halvex::cuda::delvane
