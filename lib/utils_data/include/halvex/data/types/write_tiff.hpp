#pragma once
// writeTiff: one classic TIFF image, all rows in one strip, from host memory.

#include <cstdint>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::data {

/// Writes `data` (width x height pixels of `samples` samples of `bytes_per_sample` bytes, interleaved, in memory
/// order) to `path`. `sample_format` 1 unsigned, 2 signed, 3 floating point, anything else "void" (4); samples beyond
/// the first three (RGB, samples > 2) or the first one (grey) are extra samples of unspecified meaning; LZW when
/// `compress`. Throws exception_filesystem when the file cannot be created or is not written completely, keeping
/// libtiff's text; a partly written file is removed. Any thread; libtiff handles are not shared.
HALVEX_EXPORT void writeTiff(const std::string& path, const void* data, std::uint32_t width, std::uint32_t height,
                             std::uint16_t samples, std::uint16_t bytes_per_sample, std::uint16_t sample_format,
                             bool compress);

}  // namespace halvex::data
