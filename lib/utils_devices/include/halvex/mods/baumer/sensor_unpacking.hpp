#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::mods::baumer {

/// How a packed pixel format lays its pixels into bytes (b0, b1, ... of one group).
enum class packed_layout {
    mono12_lsb_first,  ///< 2 pixels in 3 bytes: p0 = b0 + 256 (b1 & 0x0F), p1 = (b1 >> 4) + 16 b2
    mono12_msb_first,  ///< 2 pixels in 3 bytes: p0 = 16 b0 + (b1 & 0x0F), p1 = 16 b2 + (b1 >> 4)
    mono10_lsb_first,  ///< 4 pixels in 5 bytes, bit-continuous, least significant bits first
    mono10_msb_first,  ///< 2 pixels in 3 bytes: p0 = 4 b0 + (b1 & 3), p1 = 4 b2 + ((b1 >> 4) & 3)
};

/// The layout in which a camera with `sensor_type` delivers a packed format: "Mono12p" and "Mono12Packed" least
/// significant bits first, or most significant first on a "CMV20000" sensor (the name compared exactly);
/// "Mono10p" and "Mono10Packed" by their own layouts. Nothing for a format that is not packed.
HALVEX_EXPORT std::optional<packed_layout> packed_layout_of(const std::string& pixel_format,
                                                            const std::string& sensor_type);

/// The bytes of the complete groups of `count` pixels: a packed image must hold at least these.
HALVEX_EXPORT std::uint64_t packed_bytes_required(packed_layout layout, std::uint64_t count);

/// Unpacks `count` pixels of `packed` (`packed_size` bytes) into `out`, one 12- or 10-bit value per element, split
/// into `jobs` equal ranges of groups run on the Baumer pool (one job when `jobs` is below 2); returns once all ran.
/// Pixels of a last, incomplete group take what its bytes give, 0 where they lack. A caller that is a worker of the
/// pool helps run the jobs while it waits, so a busy pool cannot starve. Throws exception_invalid_argument when
/// `packed_size` is below `packed_bytes_required`.
HALVEX_EXPORT void unpack_pixels(const std::uint8_t* packed, std::uint64_t packed_size, packed_layout layout,
                                 std::uint16_t* out, std::uint64_t count, int jobs);

}  // namespace halvex::mods::baumer
