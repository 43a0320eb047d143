#pragma once
// Red, green and blue planes into the pixels of a picture, as the CPU displays finish their pictures.
#include <cstddef>

namespace halvex::userplugin {
/// Pixels a caller converts into its planes before interleaving them: three planes of this many bytes fit the stack.
inline constexpr std::size_t interleave_block = 4096;

/// Writes planes[c][i] to rgb[3i + c] for i below count (at most interleave_block).
void interleave(const unsigned char (&planes)[3][interleave_block], std::size_t count, unsigned char* rgb);
}  // namespace halvex::userplugin
