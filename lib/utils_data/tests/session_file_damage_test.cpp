// Damaged and incomplete session files: each must give its documented exception or report what is missing, never
// crash or read past the bytes present.
#include <halvex/data/session_file.hpp>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "../src/session_chunk.hpp"
#include "../src/session_container.hpp"
#include "test_support.hpp"
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/session_file_support.hpp>

namespace halvex::data::testing {
namespace {

using detail::ChunkKind;
using ReadType = SessionFile::ReadType;
using RefType = SessionFile::RefType;

// Compared letter for letter with the exception's text, so the spelling has to match what the
// library throws. The Damage rows keep a pointer to this string, not a copy.
const std::string format_unknown = "Session File format unkown.";

/// Copies the chunks of `source` into `target`, leaving out or replacing those of one kind.
void repack(const std::filesystem::path& source, const std::filesystem::path& target, ChunkKind kind,
            const std::optional<std::vector<std::uint8_t>>& replacement)
{
    // The chunks go through read_payload and append rather than being copied as raw bytes, so the
    // target gets its own headers, checksums and offsets. What the reader then objects to is the
    // absent or replaced content, not a broken checksum.
    const auto in = detail::SessionContainer::open(source);
    auto out = detail::SessionContainer::create(target, 0);
    for (const auto& entry : in.entries()) {
        if (entry.kind != kind) {
            out.append(entry.kind, in.read_payload(entry));
        } else if (replacement) {
            // Runs once for each chunk of the kind, so a kind that occurs three times would get
            // the replacement three times. With nullopt no branch is taken and the chunk is left
            // out.
            out.append(kind, *replacement);
        }
    }
    // Without the commit the target would be an unflushed file and the reader would have to walk
    // its chunks, which is a different case from the one these tests want.
    out.commit();
}

// Builds four 32-bit fields followed by side * side * 3 bytes of value 7. For side 100 that is 16
// + 30000 bytes. The pixel data agrees with the stated sides, so a refusal comes from the type or
// the size and not from a short payload.
std::vector<std::uint8_t> thumbnail_payload(std::uint32_t type, std::uint32_t side)
{
    detail::PayloadWriter out;
    out.u32(type);
    out.u32(side);
    out.u32(side);
    out.u32(3);
    out.raw(std::vector<std::uint8_t>(std::size_t{side} * side * 3, 7));
    return std::move(out.bytes());
}

// Every test gets its own directory with a freshly written good file. SetUp leaves damaged_ as a
// path only: each test writes that file itself and then opens it, so good_ stays intact for
// looking up offsets.
class DamagedSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        good_ = dir_.path() / "good.qv3s";
        damaged_ = dir_.path() / "damaged.qv3s";
        write_canonical_session(good_, test_thumbnail());
    }
    /// The chunks of the good file, in file order.
    std::vector<detail::IndexEntry> good_entries() const { return detail::SessionContainer::open(good_).entries(); }

    TempDir dir_;
    std::filesystem::path good_;
    std::filesystem::path damaged_;
};

TEST_F(DamagedSession, WithoutIdentifierGivesAnEmptyHashAndAnErrorRecord)
{
    repack(good_, damaged_, ChunkKind::identifier, std::nullopt);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    // Installed after the opening, so the exact list compared below holds what get_hash logged and
    // nothing from the constructor.
    const halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(file.get_hash(), "");
    EXPECT_EQ(sink.records(),
              (std::vector<halvex::test::record>{{halvex::test::record::form::message, common::level::error,
                                                  "Session file has no identifier.", "vurex_libs"}}));
    EXPECT_EQ(file.frames(ReadType::all_frames), 10U);
}

// An absent thumbnail is not an error and gives an empty image. A thumbnail that is present but
// damaged, or of a wrong size or type, throws instead, as the other tests show.
TEST_F(DamagedSession, WithoutThumbnailGivesAnEmptyImage)
{
    repack(good_, damaged_, ChunkKind::thumbnail, std::nullopt);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    EXPECT_TRUE(file.get_thumbnail().empty());
}

TEST_F(DamagedSession, ThumbnailOfAnotherSizeThrows)
{
    repack(good_, damaged_, ChunkKind::thumbnail, thumbnail_payload(1, 100));
    SessionFile file(damaged_, SessionFile::IOmode::read);
    try {
        // Reaching the next line means that nothing was thrown. An exception of another type is
        // not caught here and fails the test too.
        file.get_thumbnail();
        FAIL() << "a 100 x 100 thumbnail was accepted";
    } catch (const common::exception_corrupted_data& e) {
        EXPECT_EQ(message_of(e), "Thumbnail unkown size");
    }
}

TEST_F(DamagedSession, ThumbnailOfAnotherTypeIsRefused)
{
    // The side is 256 here, not the refused 100, so that the type 9 is what the message reports.
    repack(good_, damaged_, ChunkKind::thumbnail, thumbnail_payload(9, 256));
    SessionFile file(damaged_, SessionFile::IOmode::read);
    // An all-black image would pass for the thumbnail.
    EXPECT_THROW_MESSAGE(file.get_thumbnail(), common::exception_corrupted_data, "Unkown thumbnail type");
}

TEST_F(DamagedSession, DamagedFramePayloadThrowsOnlyWhenRead)
{
    const detail::SessionContainer container = detail::SessionContainer::open(good_);
    std::optional<detail::IndexEntry> second_frame;
    int frames = 0;
    for (const auto& e : container.entries()) {
        // The counter moves only for frame chunks because the kind is tested first. The second
        // frame found is stored frame 1, the one whose read must throw below.
        if (e.kind == ChunkKind::frame && ++frames == 2) {
            second_frame = e;
        }
    }
    ASSERT_TRUE(second_frame);
    auto bytes = read_bytes(good_);
    // The entry's offset points at the chunk header, so the header size is added to reach the
    // payload, and half the length lands in its middle. XOR with 0x40 flips one bit and therefore
    // changes the byte whatever it held. Header and index stay intact, which is why the opening
    // still succeeds.
    bytes.at(second_frame->offset + detail::chunk_header_size + second_frame->length / 2) ^= 0x40;
    write_bytes(damaged_, bytes);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    EXPECT_NE(file.read(0, ReadType::stored_frames, RefType::any), nullptr);
    EXPECT_THROW(file.read(1, ReadType::stored_frames, RefType::any), common::exception_corrupted_data);
    // The frame after the damaged one must still read: a failed read may not leave the file object
    // unusable.
    EXPECT_NE(file.read(2, ReadType::stored_frames, RefType::any), nullptr);
}

// Damage that the opening must refuse, with the message it gives.
struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    // A pointer, so that all rows can share one string; it must outlive the running of the tests,
    // hence the namespace-scope constant.
    const std::string* message;
};

// Reads the little-endian 64-bit offset of the index chunk from bytes 16 to 23 of the file header.
// Bytes 00 10 followed by six zeros give 0x1000, that is 4096. The value is only meaningful while
// the header is undamaged, so the damage makers call it before they overwrite anything.
std::uint64_t index_offset(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t offset = 0;
    for (int i = 0; i < 8; ++i) {
        offset |= std::uint64_t{bytes.at(16 + i)} << (8 * i);
    }
    return offset;
}

// Adds the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class DamagedSessionRejects : public DamagedSession, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedSessionRejects, WhenOpened)
{
    auto bytes = read_bytes(good_);
    GetParam().apply(bytes);
    write_bytes(damaged_, bytes);
    try {
        SessionFile file(damaged_, SessionFile::IOmode::read);
        FAIL() << "damaged file opened";
    } catch (const common::exception_corrupted_data& e) {
        EXPECT_EQ(message_of(e), *GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedSessionRejects,
    ::testing::Values(
        Damage{"empty_file", [](auto& b) { b.clear(); }, &format_unknown},
        Damage{"bad_magic", [](auto& b) { b.at(0) = 'X'; }, &format_unknown},
        Damage{"flipped_header_byte", [](auto& b) { b.at(17) ^= 0x01; }, &format_unknown},
        Damage{"future_version",
               [](auto& b) {
                   // The header is encoded anew with the file's real index offset, so version 2 is
                   // the one thing that differs from a header the reader accepts.
                   const auto raw = detail::encode_positions_header(detail::PositionsHeader{2, 0, index_offset(b)});
                   std::copy(raw.begin(), raw.end(), b.begin());
               },
               &format_unknown},
        Damage{"unknown_flag",
               [](auto& b) {
                   // Version 1 is kept and the flags field is set to 2, so the refusal has to come
                   // from the unknown flag.
                   const auto raw = detail::encode_positions_header(detail::PositionsHeader{1, 2, index_offset(b)});
                   std::copy(raw.begin(), raw.end(), b.begin());
               },
               &format_unknown},
        Damage{"reserved_field",
               [](auto& b) {
                   // Changing the byte alone would already fail the checksum, and the test would
                   // not show that the field itself is checked. The checksum over the first 28
                   // bytes is therefore computed again.
                   b.at(12) = 1;
                   const std::uint32_t crc = detail::crc32(std::span(b).first(28));
                   for (int i = 0; i < 4; ++i) {
                       // Stores the checksum in bytes 28 to 31, lowest byte first: 0x11223344 puts
                       // 0x44 at 28 and 0x11 at 31.
                       b.at(28 + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(crc >> (8 * i));
                   }
               },
               &format_unknown}),
    [](const auto& row) { return std::string(row.param.name); });

// Damage to the index or the end of a flushed file: the complete chunks are still read, by walking them.
struct Recoverable {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    // False for damage that also takes away frame chunks. The number left then depends on where
    // the cut falls, so the test checks no count and only requires that the frames reported can be
    // read.
    bool all_frames_kept;
};

class DamagedSessionRecovers : public DamagedSession, public ::testing::WithParamInterface<Recoverable> {};

TEST_P(DamagedSessionRecovers, CompleteChunks)
{
    auto bytes = read_bytes(good_);
    GetParam().apply(bytes);
    write_bytes(damaged_, bytes);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    // Taken from the opened file, not from the fixture, so that the loop below also fits a file
    // that has lost part of its frames.
    const std::uint64_t stored = file.frames(ReadType::stored_frames);
    if (GetParam().all_frames_kept) {
        // The 10 slots are the 8 stored frames and the 2 dropped ones. Walking the chunks has to
        // restore the dropped ones too, not just the stored frames.
        EXPECT_EQ(file.frames(ReadType::all_frames), 10U);
        EXPECT_EQ(stored, 8U);
        EXPECT_EQ(file.frames(ReadType::references), 3U);
        EXPECT_EQ(file.get_header(), (SessionFileHeader{OperatingMode::Internal, 29.97}));
    }
    for (std::uint64_t i = 0; i < stored; ++i) {
        EXPECT_NE(file.read(i, ReadType::stored_frames), nullptr) << i;
    }
}

// Cutting one or five bytes from the end harms the index, which comes last, and leaves the chunks
// before it whole. The two flips hit the index payload (header size plus 20) and the index chunk's
// own header (byte 9). In these four cases nothing may be lost, while halving the file also
// removes chunks.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedSessionRecovers,
    ::testing::Values(Recoverable{"truncated_to_half", [](auto& b) { b.resize(b.size() / 2); }, false},
                      Recoverable{"one_byte_cut", [](auto& b) { b.pop_back(); }, true},
                      Recoverable{"truncated_index", [](auto& b) { b.resize(b.size() - 5); }, true},
                      Recoverable{"flipped_index_entry",
                                  [](auto& b) { b.at(index_offset(b) + detail::chunk_header_size + 20) ^= 0x10; },
                                  true},
                      Recoverable{"flipped_index_header", [](auto& b) { b.at(index_offset(b) + 9) ^= 0x80; }, true}),
    [](const auto& row) { return std::string(row.param.name); });

// One damaged chunk of each kind in the fixture (3 references, a calibration, 8 frames in 10 slots with numbers 4
// and 8 dropped, a meta chunk, an identifier, a thumbnail and a dictionary): only that chunk is lost.
struct ChunkDamage {
    const char* name;
    ChunkKind kind;
    std::size_t nth;  // which chunk of that kind, from 0
    std::function<void(std::vector<std::uint8_t>&, const detail::IndexEntry&)> apply;
    // The defaults from here on describe the undamaged fixture, so a row states only what its
    // damage changes. Slots count stored and dropped frames together, 8 + 2.
    std::uint64_t slots = 10;
    std::uint64_t stored = 8;
    std::uint64_t references = 3;
    // These chunks are still counted by frames() but throw when read. A chunk whose loss is
    // noticed at opening lowers the counts above instead.
    int unreadable_frames = 0;
    int unreadable_references = 0;
    bool header_kept = true;
    bool hash_kept = true;
    bool thumbnail_kept = true;
    bool calibration_kept = true;
    bool warned_at_opening = true;  // a warning names the chunk's offset when the file is opened
};

// Damage makers: one flipped bit in the payload (at a byte, or in its middle) or in the chunk header, or a header
// whose length runs far past the file with its own checksum made valid again.
auto payload_byte(std::uint64_t at, std::uint8_t mask)
{
    // The offset and mask are captured by value because the returned function runs long after this
    // call has ended.
    return [at, mask](std::vector<std::uint8_t>& b, const detail::IndexEntry& e) {
        b.at(e.offset + detail::chunk_header_size + at) ^= mask;
    };
}
auto payload_middle()
{
    return [](std::vector<std::uint8_t>& b, const detail::IndexEntry& e) {
        b.at(e.offset + detail::chunk_header_size + e.length / 2) ^= 0x40;
    };
}
auto header_byte(std::uint64_t at)
{
    // No header size is added, unlike in the payload makers, so the flipped bit lies in the chunk
    // header itself.
    return [at](std::vector<std::uint8_t>& b, const detail::IndexEntry& e) { b.at(e.offset + at) ^= 0x01; };
}
auto huge_length()
{
    return [](std::vector<std::uint8_t>& b, const detail::IndexEntry& e) {
        // Kind and payload checksum are kept and only the length is false. UINT64_MAX / 2 is far
        // beyond any file, yet adding a file offset to it does not wrap around, so the reader must
        // reject the length by comparing it with the bytes present.
        detail::ChunkHeader header{e.kind, UINT64_MAX / 2, e.crc};
        const auto raw = detail::encode_chunk_header(header);
        std::copy(raw.begin(), raw.end(), b.begin() + static_cast<std::ptrdiff_t>(e.offset));
    };
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// row would be shown as a dump of its bytes.
void PrintTo(const ChunkDamage& row, std::ostream* out)
{
    *out << row.name;
}

class DamagedChunk : public DamagedSession, public ::testing::WithParamInterface<ChunkDamage> {};

TEST_P(DamagedChunk, CostsOnlyThatChunk)
{
    const ChunkDamage& row = GetParam();
    std::optional<detail::IndexEntry> chosen;
    std::size_t seen = 0;
    for (const auto& e : good_entries()) {
        // The increment runs only when the kind matches, so it numbers the chunks of that kind
        // from 0, and exactly one of them can equal nth.
        if (e.kind == row.kind && seen++ == row.nth) {
            chosen = e;
        }
    }
    // Stops a row whose nth is larger than the fixture provides, before the empty optional is
    // dereferenced.
    ASSERT_TRUE(chosen);
    auto bytes = read_bytes(good_);
    row.apply(bytes, *chosen);
    write_bytes(damaged_, bytes);

    // Has to be in place before the file is opened, since the warnings looked for are those of the
    // constructor.
    halvex::test::scoped_recording_sink sink;
    SessionFile file(damaged_, SessionFile::IOmode::read);
    bool warned = false;
    for (const auto& text : halvex::test::texts_at(sink, common::level::warning)) {
        // The offset ties the warning to the damaged chunk; a warning about something else does
        // not count.
        warned = warned || text.find("offset " + std::to_string(chosen->offset)) != std::string::npos;
    }
    // Checked in both directions: damage that is found only on reading must not be announced at
    // opening.
    EXPECT_EQ(warned, row.warned_at_opening);
    EXPECT_EQ(file.frames(ReadType::all_frames), row.slots);
    // An assertion, because the loop below uses row.stored as its bound and would otherwise read
    // indexes the file does not have.
    ASSERT_EQ(file.frames(ReadType::stored_frames), row.stored);
    ASSERT_EQ(file.frames(ReadType::references), row.references);
    int unreadable_frames = 0;
    for (std::uint64_t i = 0; i < row.stored; ++i) {
        try {
            EXPECT_NE(file.read(i, ReadType::stored_frames), nullptr) << i;
        } catch (const common::exception_corrupted_data&) {
            // Failures are counted instead of ending the test, so that the frames after the
            // damaged one are read as well. A null result is a failure in its own right and is not
            // counted here.
            ++unreadable_frames;
        }
    }
    EXPECT_EQ(unreadable_frames, row.unreadable_frames);
    int unreadable_references = 0;
    for (std::uint64_t i = 0; i < row.references; ++i) {
        try {
            EXPECT_NE(file.read(i, ReadType::references), nullptr) << i;
        } catch (const common::exception_corrupted_data&) {
            ++unreadable_references;
        }
    }
    EXPECT_EQ(unreadable_references, row.unreadable_references);
    // A lost meta chunk gives a default-constructed header, not an exception.
    EXPECT_EQ(file.get_header(),
              row.header_kept ? (SessionFileHeader{OperatingMode::Internal, 29.97}) : SessionFileHeader{});
    EXPECT_EQ(file.get_hash().size(), row.hash_kept ? 32U : 0U);
    if (row.thumbnail_kept) {
        EXPECT_FALSE(file.get_thumbnail().empty());
    } else {
        // The chunk is present but damaged, so this must throw and not return the empty image that
        // a file without a thumbnail gives.
        EXPECT_THROW(file.get_thumbnail(), common::exception_corrupted_data);
    }
    // In the calibration row unreadable_frames stays 0, so the frame loop above has already shown
    // that frames can be read without it.
    if (row.calibration_kept) {
        EXPECT_NE(file.read_calib_file(), nullptr);
    } else {
        EXPECT_THROW(file.read_calib_file(), common::exception_corrupted_data);
    }
}

// Fills in what to damage and leaves every expectation at its default, the undamaged fixture.
ChunkDamage damage(const char* name, ChunkKind kind, std::size_t nth,
                   std::function<void(std::vector<std::uint8_t>&, const detail::IndexEntry&)> apply)
{
    ChunkDamage row;
    row.name = name;
    row.kind = kind;
    row.nth = nth;
    row.apply = std::move(apply);
    return row;
}

// Takes the row by value, lets the change adjust its expectations and returns it, so that a
// complete row can be written as one expression inside Values.
template <typename F>
ChunkDamage with(ChunkDamage row, F change)
{
    change(row);
    return row;
}

// Losing one dropped record leaves 8 stored + 1 dropped = 9 slots; losing one frame leaves 7 + 2 =
// 9. A damaged type or name length costs the reference at opening, so 2 remain, whereas a damaged
// measurement is still counted. The dictionary row changes no expectation but the warning:
// everything else must read without it.
INSTANTIATE_TEST_SUITE_P(
    Chunks, DamagedChunk,
    ::testing::Values(with(damage("meta_payload", ChunkKind::meta, 0, payload_byte(14, 0x01)),
                           [](auto& r) { r.header_kept = false; }),
                      with(damage("dropped_payload", ChunkKind::dropped, 0, payload_byte(0, 0x01)),
                           [](auto& r) { r.slots = 9; }),
                      with(damage("reference_type", ChunkKind::reference, 0, payload_byte(0, 0x80)),
                           [](auto& r) { r.references = 2; }),
                      with(damage("reference_name_length", ChunkKind::reference, 1, payload_byte(19, 0x80)),
                           [](auto& r) { r.references = 2; }),
                      with(damage("reference_measurement", ChunkKind::reference, 2, payload_middle()),
                           [](auto& r) {
                               // The reference stays in the count of 3 and throws when it is read;
                               // the opening says nothing about it.
                               r.unreadable_references = 1;
                               r.warned_at_opening = false;
                           }),
                      with(damage("frame_measurement", ChunkKind::frame, 3, payload_middle()),
                           [](auto& r) {
                               r.unreadable_frames = 1;
                               r.warned_at_opening = false;
                           }),
                      with(damage("frame_header", ChunkKind::frame, 3, header_byte(10)),
                           [](auto& r) {
                               // With its header damaged the frame cannot be listed at all, so
                               // both counts fall by one and no read fails.
                               r.slots = 9;
                               r.stored = 7;
                           }),
                      with(damage("frame_huge_length", ChunkKind::frame, 0, huge_length()),
                           [](auto& r) {
                               r.slots = 9;
                               r.stored = 7;
                           }),
                      with(damage("identifier_payload", ChunkKind::identifier, 0, payload_byte(5, 0x01)),
                           [](auto& r) {
                               // The hash is lost either way, but payload damage is noticed only
                               // when the hash is asked for, while the header damage in the next
                               // row is warned of at opening.
                               r.hash_kept = false;
                               r.warned_at_opening = false;
                           }),
                      with(damage("identifier_header", ChunkKind::identifier, 0, header_byte(10)),
                           [](auto& r) { r.hash_kept = false; }),
                      with(damage("calibration_payload", ChunkKind::calibration, 0, payload_byte(6, 0x01)),
                           [](auto& r) {
                               r.calibration_kept = false;
                               r.warned_at_opening = false;
                           }),
                      with(damage("thumbnail_payload", ChunkKind::thumbnail, 0, payload_middle()),
                           [](auto& r) {
                               r.thumbnail_kept = false;
                               r.warned_at_opening = false;
                           }),
                      with(damage("dictionary_payload", ChunkKind::dictionary, 0, payload_byte(4, 0x01)),
                           [](auto& r) { r.warned_at_opening = false; })),
    [](const auto& row) { return std::string(row.param.name); });

// A zeroed block over several frame headers, the index intact: the frames whose headers it hit are lost, every
// other frame reads.
TEST_F(DamagedSession, ZeroedBlockCostsOnlyTheFramesItHits)
{
    std::vector<detail::IndexEntry> frames;
    for (const auto& e : good_entries()) {
        if (e.kind == ChunkKind::frame) {
            frames.push_back(e);
        }
    }
    ASSERT_EQ(frames.size(), 8U);
    auto bytes = read_bytes(good_);
    // The block begins exactly at the third frame's header, so at least that frame is lost. The
    // end is limited to the file size because the fixture may hold fewer than 4096 bytes from here
    // on.
    const std::uint64_t from = frames[2].offset;
    const std::uint64_t to = std::min<std::uint64_t>(from + 4096, bytes.size());
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
    write_bytes(damaged_, bytes);
    std::uint64_t hit = 0;
    for (const auto& e : frames) {
        // Counts the frames whose header begins inside the block. If three do, 8 - 3 = 5 stored
        // frames must remain.
        hit += e.offset >= from && e.offset < to ? 1 : 0;
    }
    ASSERT_GE(hit, 1U);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    const std::uint64_t stored = file.frames(ReadType::stored_frames);
    EXPECT_EQ(stored, frames.size() - hit);
    int readable = 0;
    for (std::uint64_t i = 0; i < stored; ++i) {
        try {
            readable += file.read(i, ReadType::stored_frames) != nullptr ? 1 : 0;
        } catch (const common::exception_corrupted_data&) {
            // a frame whose payload, not its header, the block hit
        }
    }
    // Only the frame whose payload the block's end reaches into may still fail.
    EXPECT_GE(readable, static_cast<int>(stored) - 1);
    EXPECT_EQ(file.frames(ReadType::references), 3U);
}

// A meta chunk whose checksums hold but whose operating mode is none this reader knows is ignored: no caller gets
// a mode outside the enumeration.
TEST_F(DamagedSession, MetaOfUnknownModeIsIgnored)
{
    // The first byte is the mode, 200 here in place of the 2 that stands for Internal in the other
    // tests. The last eight bytes are a valid 25.0 as a little-endian double. append gives the
    // chunk a correct checksum, so the mode is the only ground for ignoring it.
    repack(good_, damaged_, ChunkKind::meta,
           std::vector<std::uint8_t>{200, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x39, 0x40});
    SessionFile file(damaged_, SessionFile::IOmode::read);
    // The whole chunk is ignored, so the valid frame rate next to the bad mode is not taken over
    // either.
    EXPECT_EQ(file.get_header(), SessionFileHeader{});
    EXPECT_EQ(file.frames(ReadType::all_frames), 10U);
}

// A damaged calibration is read once: its failure is kept, not read again (and allocated again) for each frame. The
// repair on disk after the first read shows it: the file is not read anew.
TEST_F(DamagedSession, DamagedCalibrationIsReadOnce)
{
    std::optional<detail::IndexEntry> calibration;
    for (const auto& e : good_entries()) {
        if (e.kind == ChunkKind::calibration) {
            calibration = e;
        }
    }
    ASSERT_TRUE(calibration);
    const auto good_bytes = read_bytes(good_);
    auto bytes = good_bytes;
    bytes.at(calibration->offset + detail::chunk_header_size + 6) ^= 0x01;
    write_bytes(damaged_, bytes);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    // This first frame read makes the file try the calibration while it is still damaged on disk.
    // It has to come before the repair, or there would be no failure to keep.
    const auto first = file.read(0, ReadType::stored_frames);
    ASSERT_NE(first, nullptr);
    // Opened for both reading and writing without truncation, so that one byte is replaced in
    // place and the rest of the file stays.
    std::fstream repair(damaged_, std::ios::binary | std::ios::in | std::ios::out);
    repair.seekp(static_cast<std::streamoff>(calibration->offset + detail::chunk_header_size + 6));
    repair.put(static_cast<char>(good_bytes.at(calibration->offset + detail::chunk_header_size + 6)));
    // Closing writes the buffered byte out. Otherwise the next call might throw simply because the
    // repair had not reached the file.
    repair.close();
    // The bytes on disk are good by now, so this exception can only come from the remembered
    // failure.
    EXPECT_THROW(file.read_calib_file(), common::exception_corrupted_data);
    // Installed after the first read, so the single warning expected below belongs to the second
    // frame alone.
    halvex::test::scoped_recording_sink sink;
    ASSERT_NE(file.read(1, ReadType::stored_frames), nullptr);
    const auto warnings = halvex::test::texts_at(sink, common::level::warning);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("frame read without its calibration"), std::string::npos) << warnings[0];
}

// A chunk of a later version's kind is skipped by its length when the index is intact: never read, so neither its
// size (here a sparse gigabyte) nor its checksum (here wrong) costs anything.
TEST_F(DamagedSession, UnknownKindIsSkippedUnreadByTheIndex)
{
    // 2 to the power of 30, or 1073741824 bytes, declared as the length of a payload that is never
    // written.
    const std::uint64_t hole = std::uint64_t{1} << 30;
    const std::vector<std::uint8_t> identifier(32, 'b');
    const std::vector<std::uint8_t> meta{2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x39, 0x40};  // Internal, 25 fps
    std::vector<detail::IndexEntry> entries;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces;  // offset, bytes
    std::uint64_t at = detail::positions_header_size;
    // Queues a chunk's header and payload at the current position and enters it in the index. The
    // length is passed apart from the payload so that a chunk can claim more bytes than it
    // supplies.
    const auto add = [&](ChunkKind kind, const std::vector<std::uint8_t>& payload, std::uint64_t length,
                         std::uint32_t crc) {
        const auto head = detail::encode_chunk_header(detail::ChunkHeader{kind, length, crc});
        pieces.emplace_back(at, std::vector<std::uint8_t>(head.begin(), head.end()));
        pieces.emplace_back(at + detail::chunk_header_size, payload);
        entries.push_back(detail::IndexEntry{kind, crc, at, length});
        // Advances by the declared length, not by payload.size(), so the meta chunk after the hole
        // lies a gigabyte further on, where the index says it is.
        at += detail::chunk_header_size + length;
    };
    add(ChunkKind::identifier, identifier, identifier.size(), detail::crc32(identifier));
    // The false checksum goes into both the chunk header and the index entry, so the two agree and
    // only reading the payload could reveal it.
    add(static_cast<ChunkKind>(10), {}, hole, 0x12345678);  // sparse: the payload is never written
    add(ChunkKind::meta, meta, meta.size(), detail::crc32(meta));
    const auto index = detail::encode_index(entries);
    const auto index_head = detail::encode_chunk_header(
        detail::ChunkHeader{ChunkKind::index, index.size(), detail::crc32(index)});
    pieces.emplace_back(at, std::vector<std::uint8_t>(index_head.begin(), index_head.end()));
    pieces.emplace_back(at + detail::chunk_header_size, index);
    // Built last because only now does the position equal the offset of the index. The order of
    // the pieces does not matter, as each carries its own offset.
    const auto head = detail::encode_positions_header(detail::PositionsHeader{1, 0, at});
    pieces.emplace_back(0, std::vector<std::uint8_t>(head.begin(), head.end()));
    {
        std::fstream out(damaged_, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        for (const auto& [offset, piece] : pieces) {
            // Seeking past the end and writing there leaves a gap that reads as zeros, and on file
            // systems with sparse files it takes up no disk space.
            out.seekp(static_cast<std::streamoff>(offset));
            out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        }
    }
    SessionFile file(damaged_, SessionFile::IOmode::read);
    // The identifier lies before the hole and the meta chunk after it, so both together show that
    // the reader got past the unknown chunk.
    EXPECT_EQ(file.get_hash(), std::string(32, 'b'));
    EXPECT_EQ(file.get_header(), (SessionFileHeader{OperatingMode::Internal, 25.0}));
}

TEST_F(DamagedSession, DamagedCalibrationLeavesFramesReadable)
{
    const auto container = detail::SessionContainer::open(good_);
    std::optional<detail::IndexEntry> calibration;
    for (const auto& e : container.entries()) {
        if (e.kind == ChunkKind::calibration) {
            calibration = e;
        }
    }
    ASSERT_TRUE(calibration);
    auto bytes = read_bytes(good_);
    bytes.at(calibration->offset + detail::chunk_header_size + 6) ^= 0x01;
    write_bytes(damaged_, bytes);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    // Runs before read_calib_file, so the frames are read without any earlier request for the
    // calibration.
    for (std::uint64_t i = 0; i < file.frames(ReadType::stored_frames); ++i) {
        EXPECT_NE(file.read(i, ReadType::stored_frames), nullptr);
    }
    EXPECT_THROW(file.read_calib_file(), common::exception_corrupted_data);
}

// A chunk kind of a later version, with valid checksums, is skipped whether the file was flushed or not.
TEST_F(DamagedSession, UnknownChunkKindIsSkipped)
{
    const auto future = static_cast<ChunkKind>(10);
    const std::vector<std::uint8_t> payload{1, 2, 3, 4, 5};
    {
        const auto in = detail::SessionContainer::open(good_);
        auto out = detail::SessionContainer::create(damaged_, 0);
        for (const auto& entry : in.entries()) {
            out.append(entry.kind, in.read_payload(entry));
            // An unknown chunk follows every known one, so the reader meets it between chunks of
            // all the kinds in the fixture and also right before the index.
            out.append(future, payload);
        }
        out.commit();
    }
    SessionFile flushed(damaged_, SessionFile::IOmode::read);
    EXPECT_EQ(flushed.frames(ReadType::all_frames), 10U);
    EXPECT_EQ(flushed.frames(ReadType::references), 3U);
    EXPECT_NE(flushed.read(7, ReadType::stored_frames), nullptr);

    const auto unflushed = dir_.path() / "unflushed.qv3s";
    {
        auto out = detail::SessionContainer::create(unflushed, 0);
        out.append(future, payload);
        // Placed after the unknown chunk and never committed: without an index the reader has to
        // step over the unknown chunk by its length to find the hash.
        out.append(ChunkKind::identifier, std::vector<std::uint8_t>(32, 'a'));
    }
    SessionFile file(unflushed, SessionFile::IOmode::read);
    EXPECT_EQ(file.get_hash(), std::string(32, 'a'));
}

TEST(SessionFileOpen, MissingFileThrowsFileNotFound)
{
    TempDir dir;
    try {
        SessionFile file(dir.path() / "missing.qv3s", SessionFile::IOmode::read);
        FAIL() << "missing file opened";
    } catch (const common::exception_file_not_found& e) {
        EXPECT_EQ(message_of(e), "SessionFile file does not exists.");
    }
}

TEST(SessionFileOpen, UnflushedFileGivesItsCompleteChunks)
{
    TempDir dir;
    const auto path = dir.path() / "unflushed.qv3s";
    {
        auto container = detail::SessionContainer::create(path, 0);
        const std::vector<std::uint8_t> meta{2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x39, 0x40};  // 25 fps
        container.append(ChunkKind::meta, meta);
        container.append(ChunkKind::identifier, std::vector<std::uint8_t>(32, 'a'));
    }
    auto bytes = read_bytes(path);
    // Leaves 29 of the identifier's 32 payload bytes. The meta chunk in front of it is untouched
    // and must still be read, while the partial identifier counts as absent and gives an empty
    // hash.
    bytes.resize(bytes.size() - 3);  // the last chunk was being written
    write_bytes(path, bytes);
    SessionFile file(path, SessionFile::IOmode::read);
    EXPECT_EQ(file.get_header(), (SessionFileHeader{OperatingMode::Internal, 25.0}));
    EXPECT_EQ(file.get_hash(), "");
}

TEST(SessionFileOpen, NamedPipeIsRefusedWithoutWaiting)
{
    TempDir dir;
    const auto path = dir.path() / "pipe.qv3s";
    // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a reader that did not check the file type first would hang instead of failing.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_THROW(SessionFile(path, SessionFile::IOmode::read), common::exception_corrupted_data);
}

// Complete frame chunks in a file, counted by walking the chunk headers from the start.
std::size_t complete_frame_chunks(const std::filesystem::path& path)
{
    const auto bytes = read_bytes(path);
    std::size_t frames = 0;
    std::size_t at = detail::positions_header_size;
    detail::ChunkHeader header;
    // The order of the conditions matters. The first ensures room for a header, which keeps
    // subspan in range and the subtraction in the third from going below zero. Comparing the
    // length with the bytes left, instead of adding it to the position, avoids overflow for a huge
    // length. The walk ends at the first chunk that is not complete.
    while (bytes.size() >= at + detail::chunk_header_size &&
           detail::decode_chunk_header(std::span(bytes).subspan(at, detail::chunk_header_size), header) &&
           header.length <= bytes.size() - at - detail::chunk_header_size) {
        frames += header.kind == ChunkKind::frame ? 1 : 0;
        // Chunks of other kinds, such as an index written by a flush, are stepped over in the same
        // way, so frames behind it are counted too.
        at += detail::chunk_header_size + header.length;
    }
    return frames;
}

// A recording process killed after a flush: every frame whose chunk was complete on disk is read back, including
// those written after the last index.
TEST(SessionFileCrash, KilledWriterLosesNoCompleteChunk)
{
    TempDir dir;
    const auto path = dir.path() / "killed.qv3s";
    constexpr std::uint32_t flushed = 5;
    constexpr std::uint32_t after_flush = 5;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never leave this branch, or it would carry on running the tests as a second
    // process.
    if (child == 0) {
        SessionFile file(path, SessionFile::IOmode::create);
        for (std::uint32_t seq = 1; seq <= flushed + after_flush; ++seq) {
            file.write(make_measurement(frame_name(seq), seq));
            // After the fifth frame, so that frames 6 to 10 are written later than the last index
            // and can be found only by walking the chunks.
            if (seq == flushed) {
                file.flush();
            }
        }
        // pause returns after a handled signal, hence the loop. Staying here also keeps the
        // destructor of the file from running and finishing it properly.
        for (;;) {
            ::pause();  // killed by the parent; the file is never closed
        }
    }
    // Wait, with a limit, until every frame chunk is complete on disk.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // If the time limit ends the loop, the child is still killed and collected before the
    // assertion on the count fails, so no process is left behind.
    while (complete_frame_chunks(path) < flushed + after_flush && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    // Waiting for the child removes the zombie process and makes sure that it has ended before the
    // file is examined.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(complete_frame_chunks(path), flushed + after_flush);
    SessionFile file(path, SessionFile::IOmode::read);
    ASSERT_EQ(file.frames(ReadType::stored_frames), flushed + after_flush);
    for (std::uint32_t i = 0; i < flushed + after_flush; ++i) {
        // Nothing was dropped in this recording, so slot and stored indexes coincide: slot 0 holds
        // frame 1 and slot 9 holds frame 10. Comparing the names shows that the order was kept as
        // well.
        const auto m = file.read(i, ReadType::all_frames);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getName(), frame_name(i + 1));
    }
}

}  // namespace
}  // namespace halvex::data::testing
