#pragma once
// The payloads of the session-file chunks other than the index: what each kind holds and how it is encoded and
// decoded. Decoders check every length against the bytes present and throw exception_corrupted_data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <halvex/data/fwd.hpp>
#include <halvex/data/session_file.hpp>

#include "measurement_file_format.hpp"
#include "session_chunk.hpp"

namespace halvex::data::detail {

inline constexpr std::uint64_t meta_payload_size = 16;
inline constexpr std::uint64_t dropped_payload_size = 16;
inline constexpr std::uint64_t reference_fixed_size = 20;  // type, padding, capture time, name length
/// The longest name a frame or reference chunk may carry: longer ones are damage, not names.
inline constexpr std::uint64_t max_name_size = 1U << 20;

/// The most payload bytes a chunk of `kind` can legitimately hold; a longer chunk is damaged and is never read
/// into memory. Unknown kinds have no bound (they are only skipped).
std::uint64_t max_payload_size(ChunkKind kind) noexcept;

[[noreturn]] void throw_integrity();

std::vector<std::uint8_t> encode_meta(const SessionFileHeader& header);
SessionFileHeader decode_meta(std::span<const std::uint8_t> payload);

std::vector<std::uint8_t> encode_calibration(const calibfile::CalibFile& calib);
std::shared_ptr<const calibfile::CalibFile> decode_calibration(std::span<const std::uint8_t> payload);

/// A run of sequence numbers [first, first + count) whose frames never reached the file.
struct DroppedRun {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};
std::vector<std::uint8_t> encode_dropped(const DroppedRun& run);
DroppedRun decode_dropped(std::span<const std::uint8_t> payload);

/// A frame chunk's payload: the prefix (sequence number, name), then the measurement file, kept in parts so that
/// the record is written from the builder's memory without a copy.
struct EncodedFrame {
    std::uint64_t sequence_no = 0;
    std::vector<std::uint8_t> prefix;
    measurement_file::detail::EncodedFile measurement;
    std::uint32_t crc = 0;  // of the whole payload
};
EncodedFrame encode_frame(const Measurement& m, std::uint64_t sequence_no);
/// The sequence number and name of a frame payload, and where its measurement bytes start.
struct FramePrefix {
    std::uint64_t sequence_no = 0;
    std::string name;
    std::size_t measurement_offset = 0;
};
FramePrefix decode_frame_prefix(std::span<const std::uint8_t> payload);

/// What the catalogue keeps of a reference chunk; the measurement itself is decoded when asked for.
struct ReferenceInfo {
    SessionFile::RefType type = SessionFile::RefType::any;
    std::string name;
    std::int64_t time_ns = 0;
};
bool valid_ref_type(std::uint8_t type) noexcept;
std::vector<std::uint8_t> encode_reference(const Measurement& m, SessionFile::RefType type);
/// Decodes the fixed part and the name; `measurement_offset` (when given) gets where the measurement bytes start.
/// `payload` may be only the start of the chunk (see `reference_prefix_size`).
ReferenceInfo decode_reference_info(std::span<const std::uint8_t> payload, std::size_t* measurement_offset = nullptr);
/// How many leading bytes `decode_reference_info` needs, given the first `reference_fixed_size` bytes.
std::uint64_t reference_prefix_size(std::span<const std::uint8_t> fixed);

}  // namespace halvex::data::detail
