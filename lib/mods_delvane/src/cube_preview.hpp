#pragma once
// The 8-bit preview of one cube channel, made on the host.
#include <cstdint>
#include <memory>
#include <optional>

#include <halvex/data/fwd.hpp>

namespace halvex::mods::delvane::detail {
/// The cube channel a preview shows: the principal physical channel scaled to the cube's channels, rounded (halves
/// away from zero) and held within the cube, so a cube of fewer channels than the engine's shows its last.
int preview_channel(std::uint64_t cube_channels, std::uint64_t physical_channels, std::uint32_t principal_channel);

/// Channel `channel` of `cube` as a new 8-bit one-channel host buffer of the cube's rows and columns. Without
/// `normalise_factor` the value is scaled by the element type (8-bit 1, 16-bit 1/16, other 255/10000); with it the
/// channel's mean maps to 255 times the factor, and a channel of mean 0 gives 0 everywhere. Saturating.
std::shared_ptr<data::IGenericData> preview_from_cube_host(const data::IGenericData& cube, int channel,
                                                           std::optional<float> normalise_factor);
}  // namespace halvex::mods::delvane::detail
