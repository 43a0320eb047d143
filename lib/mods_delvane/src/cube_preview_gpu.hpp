#pragma once
// The 8-bit preview of one cube channel, made on the device where the cube lives.
#include <memory>
#include <optional>

#include <halvex/data/fwd.hpp>

namespace halvex::mods::delvane::detail {
/// preview_from_cube_host on the GPU for a cube in CUDA memory: the same scales (8-bit 1, 16-bit 1/16, other
/// 255/10000, or the mean to 255 times the factor), clipped at 255, then truncated to 8 bits; queued on the
/// preview's stream, not waited for. Throws what the GPU operations throw.
std::shared_ptr<data::IGenericData> preview_from_cube_gpu(const std::shared_ptr<const data::IGenericData>& cube,
                                                          int channel, std::optional<float> normalise_factor);
}  // namespace halvex::mods::delvane::detail
