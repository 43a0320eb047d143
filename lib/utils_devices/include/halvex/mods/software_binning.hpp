#pragma once
#include <cstdint>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::mods {

/// Bins a camera image in software, for drivers whose camera cannot: each output pixel is the sum of a block of `x`
/// columns by `y` rows of an 8- or 16-bit image (channels kept apart), stored as 16 bits, saturating at 65535.
/// The result has trunc(columns / x) x trunc(rows / y) pixels in the memory type of the source, row-column-channel,
/// with the source's no-fragment flag; columns and rows beyond the last whole block are left out. Throws
/// exception_not_implemented ("not implemented exception") for an empty image or another element type,
/// exception_invalid_argument for a factor of 0. Thread-safe for distinct images.
HALVEX_EXPORT std::shared_ptr<data::IGenericData> bin_by_sum(const std::shared_ptr<data::IData>& image, std::uint32_t x,
                                                             std::uint32_t y);

}  // namespace halvex::mods
