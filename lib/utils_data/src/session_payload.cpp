/*
 * Turns the contents of session-file chunks into bytes and back, with the fields of each kind in
 * one fixed order shared by encoder and decoder. Decoders read their fields first and check the
 * reader once before returning; short input ends in throw_integrity. Frames and references keep
 * the measurement bytes last, without a length, and their decoders report where these begin. For a
 * reference, the fixed bytes are enough for reference_prefix_size to tell how much
 * decode_reference_info needs, so the measurement can stay unread.
 */
#include "session_payload.hpp"

#include <limits>
#include <memory>
#include <utility>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_file.hpp>

#include "session_thumbnail.hpp"

namespace halvex::data::detail {
namespace {

// A stored measurement is a whole measurement file: 16 header bytes and a record below 2^31 bytes.
constexpr std::uint64_t max_measurement_size = 16 + (std::uint64_t{1} << 31);
constexpr std::uint64_t max_text_payload = std::uint64_t{1} << 31;

}  // namespace

void throw_integrity()
{
    throw common::exception_corrupted_data(translate("Integrity check failed. Index does not match actual elements."),
                                           1);
}

std::uint64_t max_payload_size(ChunkKind kind) noexcept
{
    switch (kind) {
    case ChunkKind::meta: return meta_payload_size;
    case ChunkKind::dropped: return dropped_payload_size;
    case ChunkKind::identifier: return 4096;
    case ChunkKind::thumbnail: return thumbnail_payload_size;
    case ChunkKind::calibration: return max_text_payload;
    case ChunkKind::dictionary: return std::uint64_t{1} << 24;
    // The 8 and 4 are the sequence number and the name length that stand before the name.
    case ChunkKind::frame: return 8 + 4 + max_name_size + max_measurement_size;
    case ChunkKind::reference: return reference_fixed_size + max_name_size + max_measurement_size;
    // The index leaves the switch and gets the unlimited value, as does a kind that is not listed.
    case ChunkKind::index: break;
    }
    return std::numeric_limits<std::uint64_t>::max();
}

std::vector<std::uint8_t> encode_meta(const SessionFileHeader& header)
{
    PayloadWriter out;
    out.u8(static_cast<std::uint8_t>(header.operating_mode));
    out.u8(header.fps ? 1 : 0);
    out.u16(0);
    out.u32(0);
    // A missing rate is stored as 0.0 with the flag clear, which tells it from a real rate of 0
    // and keeps the payload at 1 + 1 + 2 + 4 + 8 = 16 bytes.
    out.f64(header.fps.value_or(0.0));
    return std::move(out.bytes());
}

SessionFileHeader decode_meta(std::span<const std::uint8_t> payload)
{
    PayloadReader in(payload);
    const std::uint8_t operating_mode = in.u8();
    const bool has_fps = in.u8() != 0;
    in.u16();
    in.u32();
    const double fps = in.f64();
    // A mode this reader does not know would reach callers as a value outside their enumeration.
    if (!in.ok() || OperatingMode::dict2.count(static_cast<OperatingMode::OperatingMode>(operating_mode)) == 0) {
        throw_integrity();
    }
    SessionFileHeader header;
    header.operating_mode = static_cast<OperatingMode::OperatingMode>(operating_mode);
    // A negative (or undefined) rate means none was known.
    header.fps = has_fps && fps >= 0.0 ? std::optional<double>(fps) : std::nullopt;
    return header;
}

std::vector<std::uint8_t> encode_calibration(const calibfile::CalibFile& calib)
{
    PayloadWriter out;
    out.text(calib.stored_calibration);
    out.text(calib.unique_id);
    // The flag tells an absent delta from an empty one, since both store an empty text. The text
    // is written in either case, so the decoder reads it whatever the flag says.
    out.u8(calib.stored_delta ? 1 : 0);
    out.text(calib.stored_delta.value_or(std::string()));
    return std::move(out.bytes());
}

std::shared_ptr<const calibfile::CalibFile> decode_calibration(std::span<const std::uint8_t> payload)
{
    PayloadReader in(payload);
    auto calib = std::make_shared<calibfile::CalibFile>();
    calib->stored_calibration = in.text();
    calib->unique_id = in.text();
    const bool has_delta = in.u8() != 0;
    std::string delta = in.text();
    if (!in.ok()) {
        throw_integrity();
    }
    if (has_delta) {
        calib->stored_delta = std::move(delta);
    }
    return calib;
}

std::vector<std::uint8_t> encode_dropped(const DroppedRun& run)
{
    PayloadWriter out;
    out.u64(run.first);
    out.u64(run.count);
    return std::move(out.bytes());
}

DroppedRun decode_dropped(std::span<const std::uint8_t> payload)
{
    PayloadReader in(payload);
    DroppedRun run;
    run.first = in.u64();
    run.count = in.u64();
    // Only the length is checked here. SessionSlots::add_dropped ignores a count of zero and
    // refuses a run whose end does not fit in 64 bits.
    if (!in.ok()) {
        throw_integrity();
    }
    return run;
}

EncodedFrame encode_frame(const Measurement& m, std::uint64_t sequence_no)
{
    PayloadWriter prefix;
    prefix.u64(sequence_no);
    prefix.text(m.getName());
    EncodedFrame frame{sequence_no, std::move(prefix.bytes()), measurement_file::detail::encode_parts(m, m.getName()),
                       0};
    // Chained over prefix, head and body, the order in which store_frame writes them. Changing one
    // order without the other would store a checksum that does not match the bytes.
    frame.crc = crc32(frame.measurement.body(), crc32(frame.measurement.head, crc32(frame.prefix)));
    return frame;
}

FramePrefix decode_frame_prefix(std::span<const std::uint8_t> payload)
{
    PayloadReader in(payload);
    FramePrefix prefix;
    prefix.sequence_no = in.u64();
    prefix.name = in.text();
    if (!in.ok()) {
        throw_integrity();
    }
    // Counted from the start of the payload: a name of 5 bytes gives 8 + 4 + 5 = 17.
    prefix.measurement_offset = in.position();
    return prefix;
}

bool valid_ref_type(std::uint8_t type) noexcept
{
    // Compares with the highest accepted value only, so a type numbered above distance is refused
    // until this bound moves.
    return type <= static_cast<std::uint8_t>(SessionFile::RefType::distance);
}

std::vector<std::uint8_t> encode_reference(const Measurement& m, SessionFile::RefType type)
{
    PayloadWriter out;
    // The type and seven bytes of padding put the time at offset 8 and the name length at offset
    // 16, where reference_prefix_size looks for it.
    out.u8(static_cast<std::uint8_t>(type));
    out.u8(0);
    out.u16(0);
    out.u32(0);
    out.u64(static_cast<std::uint64_t>(m.get_capture_timestamp()));
    out.text(m.getName());
    const std::vector<std::uint8_t> bytes = measurement_file::encode(m, false, std::string(), m.getName());
    out.raw(bytes);
    return std::move(out.bytes());
}

std::uint64_t reference_prefix_size(std::span<const std::uint8_t> fixed)
{
    if (fixed.size() < reference_fixed_size) {
        throw_integrity();
    }
    const std::uint64_t name_size = PayloadReader(fixed.subspan(16)).u32();
    // The limit keeps a damaged length from asking for up to 4 GiB. A length of 5 passes and gives
    // 20 + 5 = 25 bytes.
    if (name_size > max_name_size) {
        throw_integrity();
    }
    return reference_fixed_size + name_size;
}

ReferenceInfo decode_reference_info(std::span<const std::uint8_t> payload, std::size_t* measurement_offset)
{
    PayloadReader in(payload);
    const std::uint8_t type = in.u8();
    in.u8();
    in.u16();
    in.u32();
    // Restores the sign that encode_reference cast away, so times below zero survive.
    const auto time_ns = static_cast<std::int64_t>(in.u64());
    std::string name = in.text();
    if (!in.ok() || !valid_ref_type(type)) {
        throw_integrity();
    }
    if (measurement_offset != nullptr) {
        *measurement_offset = in.position();
    }
    return ReferenceInfo{static_cast<SessionFile::RefType>(type), std::move(name), time_ns};
}

}  // namespace halvex::data::detail
