#pragma once
// The measurement file (.qv3): a fixed header, then the FlatBuffers record (optionally snappy-compressed).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>

namespace halvex::data::measurement_file {

/// "QV3F": the first four bytes of every measurement file.
inline constexpr std::uint8_t magic[4] = {'Q', 'V', '3', 'F'};
/// The format version written; readers accept versions up to this one.
inline constexpr std::uint16_t format_version = 1;
/// Header flag: the record is snappy-compressed.
inline constexpr std::uint16_t flag_snappy = 0x0001;
/// Bytes of the fixed header: magic, version (u16), flags (u16), record size (u64), all little-endian.
inline constexpr std::size_t header_size = 16;
/// Largest record a reader accepts (uncompressed): what one FlatBuffer can address.
inline constexpr std::uint64_t max_record_size = 0x7FFFFFFFull;

/// Whether measurement files are written snappy-compressed: a process-wide switch, off by default. Any thread.
HALVEX_EXPORT void set_compression(bool enabled) noexcept;
HALVEX_EXPORT bool compression() noexcept;

/// The whole file content of `measurement` (header and record). With `fragmented`, image and cube data go to TIFF
/// side files in `folder` named from the measurement's and item's names, a number and a token of this call; a
/// failing side file throws. Items whose persistence class is
/// Transient are left out.
HALVEX_EXPORT std::vector<std::uint8_t> encode(const Measurement& measurement, bool fragmented,
                                               const std::string& folder, const std::string& name);

}  // namespace halvex::data::measurement_file
