// Damaged and incomplete session files: each must give its documented exception or report what is missing, never
// crash or read past the bytes present.
#include <halvex/data/session_file.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "../src/session_chunk.hpp"
#include "../src/session_container.hpp"
#include "session_file_support.hpp"
#include "test_support.hpp"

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
        Damage{"truncated_to_half", [](auto& b) { b.resize(b.size() / 2); }, &integrity},
        Damage{"truncated_index", [](auto& b) { b.resize(b.size() - 5); }, &integrity},
        Damage{"flipped_index_entry", [](auto& b) { b.at(index_offset(b) + detail::chunk_header_size + 20) ^= 0x10; },
               &integrity},
        Damage{"flipped_index_header", [](auto& b) { b.at(index_offset(b) + 9) ^= 0x80; }, &integrity},
        Damage{"flipped_chunk_header", [](auto& b) { b.at(detail::positions_header_size + 10) ^= 0x01; }, &integrity},
        Damage{"huge_chunk_length",
               [](auto& b) {
                   // A chunk length far past the file, with the header's own checksum made valid again.
                   const std::size_t at = detail::positions_header_size;
                   detail::ChunkHeader header;
                   ASSERT_TRUE(detail::decode_chunk_header(std::span(b).subspan(at, detail::chunk_header_size),
                                                           header));
                   header.length = UINT64_MAX / 2;
                   const auto raw = detail::encode_chunk_header(header);
                   std::copy(raw.begin(), raw.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
               },
               &integrity}),
    [](const auto& row) { return std::string(row.param.name); });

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

}  // namespace
}  // namespace halvex::data::testing
