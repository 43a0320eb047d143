/*
 * Encodes and decodes the fixed byte layouts of the container (positions header, chunk headers and
 * index) and implements the payload writer and reader. Integers pass through put_le and get_le, so
 * the stored form depends on neither struct padding nor host byte order. Encoders compute a
 * header's checksum last, over the bytes before it, and decoders verify it before handing out
 * fields. Malformed input is reported by a false result or by the reader's ok flag.
 */
#include "session_chunk.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <zlib.h>

namespace halvex::data::detail {
namespace {

// Writes the lowest byte first and drops bytes above the count: 0x1234 with count 2 becomes 34 12.
void put_le(std::uint8_t* out, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t get_le(const std::uint8_t* in, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        // The byte is widened before the shift, since shifts reach 56 bits for an 8-byte value and
        // would overflow an int.
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    }
    return value;
}

}  // namespace

bool known_kind(ChunkKind kind) noexcept
{
    const auto value = static_cast<std::uint16_t>(kind);
    // The range test relies on the kinds being numbered without gaps from meta to index; a kind
    // added after index needs a new upper bound.
    return value >= static_cast<std::uint16_t>(ChunkKind::meta) &&
           value <= static_cast<std::uint16_t>(ChunkKind::index);
}

std::string_view chunk_kind_name(ChunkKind kind) noexcept
{
    switch (kind) {
    case ChunkKind::meta: return "meta";
    case ChunkKind::identifier: return "identifier";
    case ChunkKind::thumbnail: return "thumbnail";
    case ChunkKind::calibration: return "calibration";
    case ChunkKind::dictionary: return "dictionary";
    case ChunkKind::frame: return "frame";
    case ChunkKind::dropped: return "dropped";
    case ChunkKind::reference: return "reference";
    case ChunkKind::index: break;
    }
    // Both the index case and values outside the enum end up here.
    return "index";
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept
{
    // zlib takes at most 4 GiB per call.
    while (!bytes.empty()) {
        // Parts of 1 GiB fit zlib's length type; a 2.5 GiB span takes three calls, each continuing
        // from the previous checksum. An empty span returns the given checksum unchanged.
        const std::size_t part = std::min<std::size_t>(bytes.size(), 1U << 30);
        // The leading :: selects zlib's function; without it the name would refer to this wrapper.
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(part)));
        bytes = bytes.subspan(part);
    }
    return crc;
}

std::array<std::uint8_t, positions_header_size> encode_positions_header(const PositionsHeader& header)
{
    std::array<std::uint8_t, positions_header_size> out{};
    std::copy(container_magic.begin(), container_magic.end(), out.begin());
    put_le(&out[8], header.version, 2);
    put_le(&out[10], header.flags, 2);
    put_le(&out[16], header.index_offset, 8);
    // The checksum covers bytes 0 to 27, so it must be written after the other fields. Bytes 12 to
    // 15 and 24 to 27 are reserved and stay zero from the initialisation.
    put_le(&out[28], crc32(std::span(out).first(28)), 4);
    return out;
}

bool decode_positions_header(std::span<const std::uint8_t> bytes, PositionsHeader& header)
{
    // The size test comes first because the later reads index the span without checks of their
    // own.
    if (bytes.size() < positions_header_size ||
        !std::equal(container_magic.begin(), container_magic.end(), bytes.begin())) {
        return false;
    }
    if (get_le(&bytes[28], 4) != crc32(bytes.first(28))) {
        return false;
    }
    // The fields are filled in before the version and flags are judged, so the header can be
    // changed even when the result is false.
    header.version = static_cast<std::uint16_t>(get_le(&bytes[8], 2));
    header.flags = static_cast<std::uint16_t>(get_le(&bytes[10], 2));
    header.index_offset = get_le(&bytes[16], 8);
    // Unknown flags and reserved fields that are not zero belong to a layout this code does not know.
    return header.version == container_version && (header.flags & ~container_flag_calibration) == 0 &&
           get_le(&bytes[12], 4) == 0 && get_le(&bytes[24], 4) == 0;
}

std::array<std::uint8_t, chunk_header_size> encode_chunk_header(const ChunkHeader& header)
{
    std::array<std::uint8_t, chunk_header_size> out{};
    put_le(&out[0], chunk_marker, 4);
    put_le(&out[4], static_cast<std::uint16_t>(header.kind), 2);
    put_le(&out[8], header.length, 8);
    put_le(&out[16], header.crc, 4);
    // Covers the 20 bytes before it, including the payload checksum and the reserved bytes 6 and
    // 7, which stay zero.
    put_le(&out[20], crc32(std::span(out).first(20)), 4);
    return out;
}

bool decode_chunk_header(std::span<const std::uint8_t> bytes, ChunkHeader& header)
{
    if (bytes.size() < chunk_header_size || get_le(&bytes[0], 4) != chunk_marker ||
        get_le(&bytes[20], 4) != crc32(bytes.first(20))) {
        return false;
    }
    if (get_le(&bytes[6], 2) != 0) {
        return false;
    }
    // An unknown kind is accepted here, so a reader can still use the length to step over the
    // chunk.
    header.kind = static_cast<ChunkKind>(get_le(&bytes[4], 2));
    header.length = get_le(&bytes[8], 8);
    header.crc = static_cast<std::uint32_t>(get_le(&bytes[16], 4));
    return true;
}

std::uint64_t decode_index_count(std::span<const std::uint8_t, 8> start) noexcept
{
    return get_le(start.data(), 8);
}

bool decode_index_entry(std::span<const std::uint8_t, index_entry_size> bytes, IndexEntry& entry) noexcept
{
    // Entry layout: kind at 0, reserved at 2, checksum at 4, offset at 8, length at 16, together
    // 24 bytes. encode_index must match it.
    const auto kind = static_cast<ChunkKind>(get_le(bytes.data(), 2));
    if (kind == ChunkKind::index || get_le(bytes.data() + 2, 2) != 0) {
        return false;
    }
    entry = IndexEntry{kind, static_cast<std::uint32_t>(get_le(bytes.data() + 4, 4)), get_le(bytes.data() + 8, 8),
                       get_le(bytes.data() + 16, 8)};
    return true;
}

std::vector<std::uint8_t> encode_index(const std::vector<IndexEntry>& entries)
{
    // An 8-byte count precedes the entries, so two entries take 8 + 2 * 24 = 56 bytes.
    std::vector<std::uint8_t> out(8 + entries.size() * index_entry_size);
    put_le(out.data(), entries.size(), 8);
    std::uint8_t* p = out.data() + 8;
    for (const IndexEntry& e : entries) {
        put_le(p, static_cast<std::uint16_t>(e.kind), 2);
        put_le(p + 2, 0, 2);
        put_le(p + 4, e.crc, 4);
        put_le(p + 8, e.offset, 8);
        put_le(p + 16, e.length, 8);
        p += index_entry_size;
    }
    return out;
}

bool decode_index(std::span<const std::uint8_t> payload, std::vector<IndexEntry>& entries)
{
    if (payload.size() < 8) {
        return false;
    }
    const std::uint64_t count = decode_index_count(payload.first<8>());
    // The count must describe exactly the bytes present, so it cannot ask for more memory than the file holds.
    if ((payload.size() - 8) % index_entry_size != 0 || count != (payload.size() - 8) / index_entry_size) {
        return false;
    }
    entries.clear();
    entries.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        IndexEntry entry;
        if (!decode_index_entry(payload.subspan(8 + i * index_entry_size).first<index_entry_size>(), entry)) {
            // The entries decoded before the malformed one remain in the output, so callers must
            // not use the list after a false result.
            return false;
        }
        entries.push_back(entry);
    }
    return true;
}

void PayloadWriter::put(std::uint64_t value, int count)
{
    const std::size_t at = bytes_.size();
    bytes_.resize(at + static_cast<std::size_t>(count));
    put_le(bytes_.data() + at, value, count);
}

void PayloadWriter::f64(double value)
{
    // Stores the bit pattern of the double, so values survive a round trip exactly, NaN payloads
    // included.
    u64(std::bit_cast<std::uint64_t>(value));
}

void PayloadWriter::text(std::string_view value)
{
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

std::uint64_t PayloadReader::get(int count)
{
    // pos_ never exceeds the size, so the subtraction cannot wrap. After one failure ok_ stays
    // false, and even reads that would fit return zero.
    if (!ok_ || bytes_.size() - pos_ < static_cast<std::size_t>(count)) {
        ok_ = false;
        return 0;
    }
    const std::uint64_t value = get_le(bytes_.data() + pos_, count);
    pos_ += static_cast<std::size_t>(count);
    return value;
}

double PayloadReader::f64()
{
    return std::bit_cast<double>(u64());
}

std::string PayloadReader::text()
{
    const std::uint32_t length = u32();
    // The length comes from the payload, so it is compared with the bytes left before a string is
    // built: a length of 5 with 3 bytes left fails and returns an empty text.
    if (!ok_ || bytes_.size() - pos_ < length) {
        ok_ = false;
        return {};
    }
    std::string value(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
    pos_ += length;
    return value;
}

}  // namespace halvex::data::detail
