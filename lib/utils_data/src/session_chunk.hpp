#pragma once
// The byte layout of session files (.qv3s) and calibration containers (.qv3c): the positions header at the start,
// self-describing chunks after it, and the index chunk that lists them. All numbers are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::data::detail {

inline constexpr std::array<std::uint8_t, 8> container_magic{'Q', 'V', '3', 'S', '\r', '\n', 0x1a, '\n'};
inline constexpr std::uint16_t container_version = 1;
inline constexpr std::uint16_t container_flag_calibration = 1;  // written as a calibration container (.qv3c)
inline constexpr std::size_t positions_header_size = 32;
inline constexpr std::uint32_t chunk_marker = 0x4b484351;  // "QCHK"
inline constexpr std::size_t chunk_header_size = 24;
inline constexpr std::size_t index_entry_size = 24;

/// What a chunk holds. The values are stored in files: never renumber. Readers skip kinds they do not know.
enum class ChunkKind : std::uint16_t {
    meta = 1,         // SessionFileHeader
    identifier = 2,   // the random identifier text
    thumbnail = 3,    // pixel type, rows, columns, channels, pixels
    calibration = 4,  // CalibFile
    dictionary = 5,   // key/value texts
    frame = 6,        // sequence number, name, measurement bytes
    dropped = 7,      // first sequence number and count of a run of dropped frames
    reference = 8,    // reference type, capture time, name, measurement bytes
    index = 9,        // the list of all other chunks
};

/// The fixed start of the file.
struct PositionsHeader {
    std::uint16_t version = container_version;
    std::uint16_t flags = 0;
    std::uint64_t index_offset = 0;  // 0: no index written yet (the file was never flushed)
};

struct ChunkHeader {
    ChunkKind kind{};          // may be a kind this code does not know
    std::uint64_t length = 0;  // payload bytes after the header
    std::uint32_t crc = 0;     // CRC-32 of the payload
};

/// One entry of the index: where a chunk lies and what it must look like.
struct IndexEntry {
    ChunkKind kind{};
    std::uint32_t crc = 0;
    std::uint64_t offset = 0;  // of the chunk header
    std::uint64_t length = 0;  // of the payload
};

/// Whether `kind` is one of the kinds above.
bool known_kind(ChunkKind kind) noexcept;
/// The name of a kind in messages ("meta", "frame", ...); "index" for the index and unknown kinds.
std::string_view chunk_kind_name(ChunkKind kind) noexcept;

/// CRC-32 (IEEE 802.3, reflected), continued from `crc` (0 to start).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

std::array<std::uint8_t, positions_header_size> encode_positions_header(const PositionsHeader& header);
/// False when the bytes are no positions header of a version this code reads.
bool decode_positions_header(std::span<const std::uint8_t> bytes, PositionsHeader& header);

std::array<std::uint8_t, chunk_header_size> encode_chunk_header(const ChunkHeader& header);
/// False when the marker, the reserved field or the header's own checksum does not match.
bool decode_chunk_header(std::span<const std::uint8_t> bytes, ChunkHeader& header);

std::vector<std::uint8_t> encode_index(const std::vector<IndexEntry>& entries);
/// False when the payload is no well-formed index. Entries of unknown kinds are kept.
bool decode_index(std::span<const std::uint8_t> payload, std::vector<IndexEntry>& entries);
/// The entry count at the start of an index payload.
std::uint64_t decode_index_count(std::span<const std::uint8_t, 8> start) noexcept;
/// One entry of an index payload; false when it is malformed (reserved field, or an index listing an index).
bool decode_index_entry(std::span<const std::uint8_t, index_entry_size> bytes, IndexEntry& entry) noexcept;

/// Appends little-endian values and length-prefixed texts to a payload.
class PayloadWriter {
public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) { put(value, 2); }
    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }
    void f64(double value);
    void text(std::string_view value);  // u32 length, then the bytes
    void raw(std::span<const std::uint8_t> value) { bytes_.insert(bytes_.end(), value.begin(), value.end()); }
    std::vector<std::uint8_t>& bytes() noexcept { return bytes_; }

private:
    void put(std::uint64_t value, int count);
    std::vector<std::uint8_t> bytes_;
};

/// Reads what PayloadWriter wrote. Every read is checked against the bytes left; a short payload sets `ok` false
/// and yields zeros from then on, so a caller checks once at the end.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::uint64_t u64() { return get(8); }
    double f64();
    std::string text();
    /// The bytes not read yet.
    std::span<const std::uint8_t> rest() const noexcept { return bytes_.subspan(pos_); }
    std::size_t position() const noexcept { return pos_; }
    bool ok() const noexcept { return ok_; }

private:
    std::uint64_t get(int count);
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace halvex::data::detail
