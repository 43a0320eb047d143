#pragma once
// The 8-bit preview of one cube channel, made on the host.
#include <memory>
#include <optional>

#include <halvex/data/fwd.hpp>

namespace halvex::mods::delvane::detail {
/// Channel `channel` of `cube` as a new 8-bit one-channel host buffer of the cube's rows and columns. Without
/// `normalise_factor` the value is scaled by the element type (8-bit 1, 16-bit 1/16, other 255/10000); with it the
/// channel's mean maps to 255 times the factor, and a channel of mean 0 gives 0 everywhere. Saturating.
std::shared_ptr<data::IGenericData> preview_from_cube_host(const data::IGenericData& cube, int channel,
                                                           std::optional<float> normalise_factor);
}  // namespace halvex::mods::delvane::detail
