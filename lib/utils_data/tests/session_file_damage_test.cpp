// Damaged and incomplete session files: each must give its documented exception or report what is missing, never
// crash or read past the bytes present.
#include <halvex/data/session_file.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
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
#include <halvex/test/session_file_support.hpp>

namespace halvex::data::testing {
namespace {

using detail::ChunkKind;
using ReadType = SessionFile::ReadType;
using RefType = SessionFile::RefType;

const std::string format_unknown = "Session File format unkown.";
const std::string integrity = "Integrity check failed. Index does not match actual elements.";

/// Copies the chunks of `source` into `target`, leaving out or replacing those of one kind.
void repack(const std::filesystem::path& source, const std::filesystem::path& target, ChunkKind kind,
            const std::optional<std::vector<std::uint8_t>>& replacement)
{
    const auto in = detail::SessionContainer::open(source);
    auto out = detail::SessionContainer::create(target, 0);
    for (const auto& entry : in.entries()) {
        if (entry.kind != kind) {
            out.append(entry.kind, in.read_payload(entry));
        } else if (replacement) {
            out.append(kind, *replacement);
        }
    }
    out.commit();
}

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

class DamagedSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        good_ = dir_.path() / "good.qv3s";
        damaged_ = dir_.path() / "damaged.qv3s";
        write_canonical_session(good_, test_thumbnail());
    }
    TempDir dir_;
    std::filesystem::path good_;
    std::filesystem::path damaged_;
};

TEST_F(DamagedSession, WithoutIdentifierGivesAnEmptyHash)
{
    repack(good_, damaged_, ChunkKind::identifier, std::nullopt);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    EXPECT_EQ(file.get_hash(), "");
    EXPECT_EQ(file.frames(ReadType::all_frames), 10U);
}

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
        file.get_thumbnail();
        FAIL() << "a 100 x 100 thumbnail was accepted";
    } catch (const common::exception_corrupted_data& e) {
        EXPECT_EQ(message_of(e), "Thumbnail unkown size");
    }
}

TEST_F(DamagedSession, ThumbnailOfAnotherTypeLeavesTheBufferAlone)
{
    repack(good_, damaged_, ChunkKind::thumbnail, thumbnail_payload(9, 256));
    SessionFile file(damaged_, SessionFile::IOmode::read);
    const cv::Mat image = file.get_thumbnail();
    ASSERT_EQ(image.size(), cv::Size(256, 256));
    EXPECT_EQ(cv::countNonZero(image.reshape(1)), 0) << "the pixels of the unknown type were taken";
}

TEST_F(DamagedSession, DamagedFramePayloadThrowsOnlyWhenRead)
{
    const detail::SessionContainer container = detail::SessionContainer::open(good_);
    std::optional<detail::IndexEntry> second_frame;
    int frames = 0;
    for (const auto& e : container.entries()) {
        if (e.kind == ChunkKind::frame && ++frames == 2) {
            second_frame = e;
        }
    }
    ASSERT_TRUE(second_frame);
    auto bytes = read_bytes(good_);
    bytes.at(second_frame->offset + detail::chunk_header_size + second_frame->length / 2) ^= 0x40;
    write_bytes(damaged_, bytes);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    EXPECT_NE(file.read(0, ReadType::stored_frames, RefType::any), nullptr);
    EXPECT_THROW(file.read(1, ReadType::stored_frames, RefType::any), common::exception_corrupted_data);
    EXPECT_NE(file.read(2, ReadType::stored_frames, RefType::any), nullptr);
}

// Damage that the opening must refuse, with the message it gives.
struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    const std::string* message;
};

std::uint64_t index_offset(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t offset = 0;
    for (int i = 0; i < 8; ++i) {
        offset |= std::uint64_t{bytes.at(16 + i)} << (8 * i);
    }
    return offset;
}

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
                   const auto raw = detail::encode_positions_header(detail::PositionsHeader{2, 0, index_offset(b)});
                   std::copy(raw.begin(), raw.end(), b.begin());
               },
               &format_unknown},
        Damage{"unknown_flag",
               [](auto& b) {
                   const auto raw = detail::encode_positions_header(detail::PositionsHeader{1, 2, index_offset(b)});
                   std::copy(raw.begin(), raw.end(), b.begin());
               },
               &format_unknown},
        Damage{"reserved_field",
               [](auto& b) {
                   b.at(12) = 1;
                   const std::uint32_t crc = detail::crc32(std::span(b).first(28));
                   for (int i = 0; i < 4; ++i) {
                       b.at(28 + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(crc >> (8 * i));
                   }
               },
               &format_unknown},
        Damage{"flipped_chunk_header", [](auto& b) { b.at(detail::positions_header_size + 10) ^= 0x01; }, &integrity},
        Damage{"huge_chunk_length",
               [](auto& b) {
                   // A chunk length far past the file, with the header's own checksum made valid again.
                   const std::size_t at = detail::positions_header_size;
                   detail::ChunkHeader header;
                   ASSERT_TRUE(
                       detail::decode_chunk_header(std::span(b).subspan(at, detail::chunk_header_size), header));
                   header.length = UINT64_MAX / 2;
                   const auto raw = detail::encode_chunk_header(header);
                   std::copy(raw.begin(), raw.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
               },
               &integrity}),
    [](const auto& row) { return std::string(row.param.name); });

// Damage to the index or the end of a flushed file: the complete chunks are still read, by walking them.
struct Recoverable {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    bool all_frames_kept;
};

class DamagedSessionRecovers : public DamagedSession, public ::testing::WithParamInterface<Recoverable> {};

TEST_P(DamagedSessionRecovers, CompleteChunks)
{
    auto bytes = read_bytes(good_);
    GetParam().apply(bytes);
    write_bytes(damaged_, bytes);
    SessionFile file(damaged_, SessionFile::IOmode::read);
    const std::uint64_t stored = file.frames(ReadType::stored_frames);
    if (GetParam().all_frames_kept) {
        EXPECT_EQ(file.frames(ReadType::all_frames), 10U);
        EXPECT_EQ(stored, 8U);
        EXPECT_EQ(file.frames(ReadType::references), 3U);
        EXPECT_EQ(file.get_header(), (SessionFileHeader{OperatingMode::Internal, 29.97}));
    }
    for (std::uint64_t i = 0; i < stored; ++i) {
        EXPECT_NE(file.read(i, ReadType::stored_frames), nullptr) << i;
    }
}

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
    while (bytes.size() >= at + detail::chunk_header_size &&
           detail::decode_chunk_header(std::span(bytes).subspan(at, detail::chunk_header_size), header) &&
           header.length <= bytes.size() - at - detail::chunk_header_size) {
        frames += header.kind == ChunkKind::frame ? 1 : 0;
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
    if (child == 0) {
        SessionFile file(path, SessionFile::IOmode::create);
        for (std::uint32_t seq = 1; seq <= flushed + after_flush; ++seq) {
            file.write(make_measurement(frame_name(seq), seq));
            if (seq == flushed) {
                file.flush();
            }
        }
        for (;;) {
            ::pause();  // killed by the parent; the file is never closed
        }
    }
    // Wait, with a limit, until every frame chunk is complete on disk.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (complete_frame_chunks(path) < flushed + after_flush && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(complete_frame_chunks(path), flushed + after_flush);
    SessionFile file(path, SessionFile::IOmode::read);
    ASSERT_EQ(file.frames(ReadType::stored_frames), flushed + after_flush);
    for (std::uint32_t i = 0; i < flushed + after_flush; ++i) {
        const auto m = file.read(i, ReadType::all_frames);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->getName(), frame_name(i + 1));
    }
}

}  // namespace
}  // namespace halvex::data::testing
