#pragma once
// The thumbnail chunk of a session file: an image's centre square scaled to 256 x 256 pixels of three 8-bit
// channels, blue first, behind a 16-byte description of its pixels.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace halvex::data::detail {

inline constexpr int thumbnail_side = 256;
inline constexpr std::uint32_t thumbnail_bgr8 = 1;  // pixel type: three 8-bit channels, blue first
inline constexpr std::size_t thumbnail_bytes = thumbnail_side * thumbnail_side * 3;
inline constexpr std::uint64_t thumbnail_payload_size = 16 + thumbnail_bytes;

/// The payload of a thumbnail of `image`: its centre square, saturated to 8 bits, grey or colour-alpha made
/// colour, scaled to the thumbnail's side. Throws exception_invalid_argument for an empty image or one of 2 or more
/// than 4 channels.
std::vector<std::uint8_t> encode_thumbnail(const cv::Mat& image);
/// Copies the pixels of a thumbnail payload into `pixels`. Throws exception_corrupted_data "Thumbnail unkown size"
/// for a payload of another size or shape and "Unkown thumbnail type" for pixels of another type.
void decode_thumbnail(std::span<const std::uint8_t> payload, std::span<std::uint8_t, thumbnail_bytes> pixels);

}  // namespace halvex::data::detail
