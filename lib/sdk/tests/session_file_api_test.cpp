// The session-file family of the C interface on the fixture session: 10 frame slots (sequence numbers 4 and 8
// dropped), references dark, white1, white2, a thumbnail, header Internal at 29.97 fps; and a bare session.

#include <vurex.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api_fixture.hpp"

namespace vurex_test {
namespace {

using SessionFileApi = CApiTest;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The name is copied
// into a string, so it no longer depends on the local record.
std::string name_of(int mesu)
{
    vurex_mesu_metadata_t metadata{};
    EXPECT_EQ(vurex_measurement_get_metadata(mesu, &metadata), VUREX_STATUS_OK);
    return metadata.name;
}

// The three read types count different lists of one file: 10 slots including the dropped ones, 8
// frames without them, and 3 references.
TEST_F(SessionFileApi, SizesOfTheThreeLists)
{
    const int sess = open_session("session.qv3s");
    // Starts at a value no list can have, so an output that was never written would be noticed.
    int size = -1;
    ASSERT_EQ(vurex_session_file_get_size(sess, VUREX_SESSION_READ_ALL_FRAMES, &size), VUREX_STATUS_OK);
    EXPECT_EQ(size, 10);
    ASSERT_EQ(vurex_session_file_get_size(sess, VUREX_SESSION_READ_STORED_FRAMES, &size), VUREX_STATUS_OK);
    EXPECT_EQ(size, 8);
    ASSERT_EQ(vurex_session_file_get_size(sess, VUREX_SESSION_READ_REFERENCES, &size), VUREX_STATUS_OK);
    EXPECT_EQ(size, 3);
    // Only the low byte of the type counts.
    ASSERT_EQ(vurex_session_file_get_size(sess, 0x101, &size), VUREX_STATUS_OK);
    EXPECT_EQ(size, 8);

    // size still holds 8 from the call above, so the 0 expected below shows that the output is
    // cleared on failure too.
    EXPECT_EQ(vurex_session_file_get_size(sess, 3, &size), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Unkown read type");
    EXPECT_EQ(size, 0);
}

// CRC-32 as the session file uses it (zlib's), written out so the test builds its file from the format alone.
std::uint32_t crc32_of(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count)
{
    // The checksum starts with all bits set and is inverted at the end. The range from + count
    // must lie inside the vector, since operator[] does not check it.
    std::uint32_t crc = 0xffffffffU;
    for (std::size_t i = from; i < from + count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // A branch-free step on the reflected polynomial. If the low bit is 1, 0U - 1U gives
            // 0xffffffff and the polynomial is mixed in. If it is 0, the mask is 0 and only the
            // shift remains.
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// Writes the low count bytes of value, lowest first. For example, 2^31 with count 8 becomes 00 00
// 00 80 00 00 00 00. count must not exceed 8, because shifting a 64-bit value by 64 or more is
// undefined. at() throws if a field would run past the end of the buffer.
void put_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// 2^31 is 2147483648, one more than a 32-bit int can hold. The dropped run needs only one small
// record, so the file stays at 72 bytes: a 32-byte file header, a 24-byte record header at 32 and
// a 16-byte payload at 56.
TEST_F(SessionFileApi, SizeBeyondIntIsRefused)
{
    // An unflushed session file holding one dropped run of 2^31 frames.
    std::vector<std::uint8_t> bytes(32 + 24 + 16, 0);
    const std::uint8_t magic[] = {'Q', 'V', '3', 'S', '\r', '\n', 0x1a, '\n'};
    std::memcpy(bytes.data(), magic, sizeof magic);
    put_le(bytes, 8, 1, 2);
    // Covers bytes 0 to 27, so the fields of the file header must be in place before it is
    // computed.
    put_le(bytes, 28, crc32_of(bytes, 0, 28), 4);
    put_le(bytes, 32 + 24, 0, 8);
    // The run length fills the second half of the payload, bytes 64 to 71.
    put_le(bytes, 32 + 24 + 8, std::uint64_t{1} << 31, 8);
    put_le(bytes, 32, 0x4b484351, 4);
    put_le(bytes, 36, 7, 2);
    // The payload length, matching the 16 bytes that follow the record header.
    put_le(bytes, 40, 16, 8);
    // The payload checksum has to be stored before the next line, because it lies inside the range
    // that the record header's checksum covers.
    put_le(bytes, 48, crc32_of(bytes, 56, 16), 4);
    // Covers bytes 32 to 51, which is the record header up to this field. Changing any earlier
    // field of the record means computing it again.
    put_le(bytes, 52, crc32_of(bytes, 32, 20), 4);
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before it is opened below.
    std::ofstream(path("huge.qv3s"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const int sess = open_session("huge.qv3s");
    int size = -1;
    EXPECT_EQ(vurex_session_file_get_size(sess, VUREX_SESSION_READ_ALL_FRAMES, &size), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Session file list exceeds the limits of int.");
    // The same handle still works after the refusal. Dropped slots are not stored frames, so this
    // list is empty and fits easily.
    ASSERT_EQ(vurex_session_file_get_size(sess, VUREX_SESSION_READ_STORED_FRAMES, &size), VUREX_STATUS_OK);
    EXPECT_EQ(size, 0);
}

/// One read of vurex_session_file_get_mesu or vurex_session_file_get_reference_mesu and its outcome.
struct ReadRow {
    const char* name;
    bool reference;  // get_reference_mesu (type = reference type) or get_mesu (type = read type)
    // Counts from 0 within the list that type selects, so the same index can mean different frames
    // for different types.
    int index;
    int type;
    int status;
    const char* result;  // measurement name on success, else the last error (nullptr: left unchanged)
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const ReadRow& row, std::ostream* out)
{
    *out << row.name;
}

// Opens the session anew for each row, so that no row depends on handles or error texts left by
// another.
class SessionRead : public CApiTest, public ::testing::WithParamInterface<ReadRow> {};

// Three outcomes are told apart. Success replaces the last error with its own "ok" text. A read
// that finds no measurement leaves the slot as it was, which the marker shows. A real error puts
// its message there. The output handle is set to 0 whenever no measurement is returned.
TEST_P(SessionRead, Outcome)
{
    const auto& row = GetParam();
    const int sess = open_session("session.qv3s");
    mark_last_error();
    // Neither 0 nor a handle the library has given out, so a failing call that leaves the output
    // alone is caught.
    int mesu = -5;
    const int status = row.reference ? vurex_session_file_get_reference_mesu(sess, row.index, row.type, &mesu)
                                     : vurex_session_file_get_mesu(sess, row.index, row.type, &mesu);
    ASSERT_EQ(status, row.status) << last_error();
    if (status == VUREX_STATUS_OK) {
        ASSERT_NE(mesu, 0);
        // Checked before name_of, which makes another library call and could change the slot.
        EXPECT_EQ(last_error(), "Last function returned 'ok'.");
        EXPECT_EQ(name_of(mesu), row.result);
    } else {
        EXPECT_EQ(mesu, 0);
        EXPECT_EQ(last_error(), row.result == nullptr ? std::string(marker_text) : std::string(row.result));
    }
}

// Sequence numbers 4 and 8 are dropped, so the stored list is f1, f2, f3, f5, f6, f7, f9, f10:
// stored index 3 gives f5, while slot 3 is the gap itself. The index is first checked against the
// whole file. Stored index 8 is below the 10 slots and gives NO_MEASUREMENT, whereas 10 is an
// error. References behave alike: a third white (index 2) is below the 3 references and gives
// NO_MEASUREMENT, but index 3 is an error.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionRead,
    ::testing::Values(
        ReadRow{"all_first", false, 0, VUREX_SESSION_READ_ALL_FRAMES, VUREX_STATUS_OK, "f1"},
        ReadRow{"all_dropped_slot", false, 3, VUREX_SESSION_READ_ALL_FRAMES, VUREX_STATUS_NO_MEASUREMENT, nullptr},
        ReadRow{"all_last", false, 9, VUREX_SESSION_READ_ALL_FRAMES, VUREX_STATUS_OK, "f10"},
        ReadRow{"stored_fourth", false, 3, VUREX_SESSION_READ_STORED_FRAMES, VUREX_STATUS_OK, "f5"},
        ReadRow{"stored_last", false, 7, VUREX_SESSION_READ_STORED_FRAMES, VUREX_STATUS_OK, "f10"},
        // 8 is below the 10 slots but beyond the 8 stored frames.
        ReadRow{"stored_beyond_list", false, 8, VUREX_SESSION_READ_STORED_FRAMES, VUREX_STATUS_NO_MEASUREMENT, nullptr},
        ReadRow{"stored_beyond_slots", false, 10, VUREX_SESSION_READ_STORED_FRAMES, VUREX_STATUS_ERROR,
                "Index exceeds number of frames."},
        ReadRow{"negative", false, -1, VUREX_SESSION_READ_STORED_FRAMES, VUREX_STATUS_ERROR,
                "Index exceeds number of frames."},
        ReadRow{"references_through_get_mesu", false, 1, VUREX_SESSION_READ_REFERENCES, VUREX_STATUS_OK, "white1"},
        ReadRow{"unknown_read_type", false, 0, 3, VUREX_STATUS_ERROR, "Unkown read type"},
        ReadRow{"first_white", true, 0, VUREX_REFERENCE_WHITE, VUREX_STATUS_OK, "white1"},
        ReadRow{"second_white", true, 1, VUREX_REFERENCE_WHITE, VUREX_STATUS_OK, "white2"},
        ReadRow{"third_white", true, 2, VUREX_REFERENCE_WHITE, VUREX_STATUS_NO_MEASUREMENT, nullptr},
        ReadRow{"first_dark", true, 0, VUREX_REFERENCE_DARK, VUREX_STATUS_OK, "dark"},
        ReadRow{"no_distance", true, 0, VUREX_REFERENCE_DISTANCE, VUREX_STATUS_NO_MEASUREMENT, nullptr},
        ReadRow{"any_second", true, 1, VUREX_REFERENCE_ANY, VUREX_STATUS_OK, "white1"},
        ReadRow{"any_last", true, 2, VUREX_REFERENCE_ANY, VUREX_STATUS_OK, "white2"},
        ReadRow{"any_beyond", true, 3, VUREX_REFERENCE_ANY, VUREX_STATUS_ERROR, "Index exceeds number of references."},
        ReadRow{"reference_negative", true, -1, VUREX_REFERENCE_ANY, VUREX_STATUS_ERROR,
                "Index exceeds number of references."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SessionFileApi, FramesCarryTheirPixels)
{
    const int sess = open_session("session.qv3s");
    int mesu = 0;
    ASSERT_EQ(vurex_session_file_get_mesu(sess, 4, VUREX_SESSION_READ_ALL_FRAMES, &mesu), VUREX_STATUS_OK);
    vurex_imbuffer_t raw{};
    ASSERT_EQ(vurex_measurement_get_data_image(mesu, "raw", &raw), VUREX_STATUS_OK) << last_error();
    // The format is asserted before the cast, since reading the data as 16-bit values is only
    // right for this format.
    ASSERT_EQ(raw.format, VUREX_IMBUFFER_FORMAT_UINT16);
    // Fixes the number of pixels, so that the loop below cannot read past the image.
    ASSERT_EQ(raw.width * raw.height, 12);
    const auto* pixels = static_cast<const uint16_t*>(raw.raw);
    for (int i = 0; i < 12; ++i) {
        // The fixture's pixels encode the frame: sequence number times 100 plus the pixel index. A
        // neighbouring frame would therefore fail at the first pixel.
        EXPECT_EQ(pixels[i], 500 + i);  // slot 4 holds sequence number 5
    }
    char note[32];
    ASSERT_EQ(vurex_measurement_get_data_string(mesu, "note", sizeof note, note), VUREX_STATUS_OK);
    EXPECT_STREQ(note, "frame 5");
}

// Reading one frame twice gives two handles with separate data, so a rename through one must not
// show through the other.
TEST_F(SessionFileApi, EachReadIsANewIndependentMeasurement)
{
    int sess = open_session("session.qv3s");
    int first = 0;
    int second = 0;
    ASSERT_EQ(vurex_session_file_get_mesu(sess, 0, VUREX_SESSION_READ_STORED_FRAMES, &first), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_session_file_get_mesu(sess, 0, VUREX_SESSION_READ_STORED_FRAMES, &second), VUREX_STATUS_OK);
    EXPECT_NE(first, second);
    ASSERT_EQ(vurex_measurement_set_name(first, "renamed"), VUREX_STATUS_OK);
    EXPECT_EQ(name_of(second), "f1");

    // Measurement handles outlive the session-file handle.
    ASSERT_EQ(vurex_session_file_free(&sess), VUREX_STATUS_OK);
    // Freeing clears the caller's variable, which is why sess is not const in this test.
    EXPECT_EQ(sess, 0);
    EXPECT_EQ(name_of(first), "renamed");
    vurex_imbuffer_t raw{};
    // Pixels are read after the session handle is gone, so more than the metadata has to survive.
    EXPECT_EQ(vurex_measurement_get_data_image(second, "raw", &raw), VUREX_STATUS_OK);
}

TEST_F(SessionFileApi, HeaderValues)
{
    const int sess = open_session("session.qv3s");
    int mode = 0;
    ASSERT_EQ(vurex_session_file_get_operation_mode(sess, &mode), VUREX_STATUS_OK);
    EXPECT_EQ(mode, VUREX_OPERATION_MODE_INTERNAL);
    double fps = 0.0;
    ASSERT_EQ(vurex_session_file_get_fps(sess, &fps), VUREX_STATUS_OK);
    // Compares within a few units in the last place, because 29.97 has no exact binary form.
    EXPECT_DOUBLE_EQ(fps, 29.97);

    // Without a header record: Software, and no frame rate (the output and the last error stay as they were).
    const int bare = open_session("bare.qv3s");
    // mode still holds INTERNAL from the first file, so the expected SOFTWARE must really have
    // been written by this call.
    ASSERT_EQ(vurex_session_file_get_operation_mode(bare, &mode), VUREX_STATUS_OK);
    EXPECT_EQ(mode, VUREX_OPERATION_MODE_SOFTWARE);
    mark_last_error();
    // No real frame rate is negative, so any write to the output would show. The exact comparison
    // below is right because the value must be untouched.
    fps = -7.0;
    EXPECT_EQ(vurex_session_file_get_fps(bare, &fps), VUREX_STATUS_NOT_AVAILABLE);
    EXPECT_EQ(fps, -7.0);
    EXPECT_EQ(last_error(), marker_text);
}

TEST_F(SessionFileApi, IdentifierIsTerminatedAndStable)
{
    const int sess = open_session("session.qv3s");
    char hash[256];
    // Filled with a visible character, so that each zero found after the text must come from the
    // call.
    std::memset(hash, '#', sizeof hash);
    ASSERT_EQ(vurex_session_file_get_hash(sess, hash), VUREX_STATUS_OK);
    const std::string text(hash);
    EXPECT_GE(text.size(), 2u);
    EXPECT_LT(text.size(), 256u);
    // All 256 bytes are expected to be written, the rest of the buffer as zeros. The function is
    // given no size, so a caller must provide the full 256 bytes.
    for (std::size_t i = text.size(); i < sizeof hash; ++i) {
        ASSERT_EQ(hash[i], '\0') << i;
    }
    // Another file has another identifier; the same file the same one.
    const int bare = open_session("bare.qv3s");
    char other[256];
    ASSERT_EQ(vurex_session_file_get_hash(bare, other), VUREX_STATUS_OK);
    EXPECT_NE(text, std::string(other));
    // other is overwritten with the first file's identifier, so this compares two separate calls
    // on the same handle.
    ASSERT_EQ(vurex_session_file_get_hash(sess, other), VUREX_STATUS_OK);
    EXPECT_EQ(text, std::string(other));
}

TEST_F(SessionFileApi, ThumbnailPointsIntoTheSessionFile)
{
    const int sess = open_session("session.qv3s");
    vurex_imbuffer_t thumbnail{};
    ASSERT_EQ(vurex_session_file_get_thumbnail(sess, &thumbnail), VUREX_STATUS_OK) << last_error();
    // Asserted, because the pixel checks below read through this pointer.
    ASSERT_NE(thumbnail.raw, nullptr);
    EXPECT_EQ(thumbnail.width, 256);
    EXPECT_EQ(thumbnail.height, 256);
    EXPECT_EQ(thumbnail.length, 256 * 256);  // pixels, not bytes
    EXPECT_EQ(thumbnail.channels, 3);
    EXPECT_EQ(thumbnail.bytes, 1);
    EXPECT_EQ(thumbnail.format, VUREX_IMBUFFER_FORMAT_UINT8);
    EXPECT_EQ(thumbnail.wavelength, nullptr);
    const auto* pixels = static_cast<const std::uint8_t*>(thumbnail.raw);
    // The fixture stores x, y and x ^ y in the three channels. Points with different x and y, such
    // as (255, 1), would reveal swapped axes, and (255, 255) reaches the last pixel.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{10, 20}, std::pair{255, 1}, std::pair{255, 255}}) {
        // Rows follow each other without padding. For (10, 20) the offset is (20 * 256 + 10) * 3 =
        // 15390, where 10, 20 and 30 are expected.
        const std::uint8_t* pixel = pixels + (y * 256 + x) * 3;
        EXPECT_EQ(pixel[0], x);
        EXPECT_EQ(pixel[1], y);
        EXPECT_EQ(pixel[2], x ^ y);
    }
    vurex_imbuffer_t again{};
    ASSERT_EQ(vurex_session_file_get_thumbnail(sess, &again), VUREX_STATUS_OK);
    // Equal pointers mean that the second call hands out the same memory and does not make a new
    // copy for the caller.
    EXPECT_EQ(again.raw, thumbnail.raw);
}

// A missing thumbnail is reported as OK, so a caller has to look at raw or length and not only at
// the status. Channels, bytes and format still describe the usual layout.
TEST_F(SessionFileApi, MissingThumbnailGivesAnEmptyRecord)
{
    const int bare = open_session("bare.qv3s");
    vurex_imbuffer_t thumbnail{};
    // Overwrites the zeros from the initializer with non-zero bytes. Otherwise a field the call
    // forgot to set would pass as an empty one.
    std::memset(&thumbnail, 0x7f, sizeof thumbnail);
    ASSERT_EQ(vurex_session_file_get_thumbnail(bare, &thumbnail), VUREX_STATUS_OK);
    EXPECT_EQ(thumbnail.raw, nullptr);
    EXPECT_EQ(thumbnail.length, 0);
    EXPECT_EQ(thumbnail.width, 0);
    EXPECT_EQ(thumbnail.height, 0);
    EXPECT_EQ(thumbnail.channels, 3);
    EXPECT_EQ(thumbnail.bytes, 1);
    EXPECT_EQ(thumbnail.format, VUREX_IMBUFFER_FORMAT_UINT8);
    EXPECT_EQ(thumbnail.wavelength, nullptr);
}

TEST_F(SessionFileApi, FailedLoadUsesUpNoHandle)
{
    int first = open_session("session.qv3s");
    // Not 0, so the checks below show that a failed load clears the output.
    int failed = 99;
    EXPECT_EQ(vurex_session_file_load(path("missing.qv3s").c_str(), &failed), VUREX_STATUS_ERROR);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(last_error(), "SessionFile file does not exists.");
    // Long enough that the file is not refused merely for being nearly empty. The stream is closed
    // before the load on the next line.
    std::ofstream(path("junk.qv3s"), std::ios::binary) << "junk that is no session file at all, long enough";
    EXPECT_EQ(vurex_session_file_load(path("junk.qv3s").c_str(), &failed), VUREX_STATUS_ERROR);
    EXPECT_EQ(failed, 0);
    const int next = open_session("bare.qv3s");
    // Handles are given out in sequence. Two loads failed in between, and neither may leave a gap.
    EXPECT_EQ(next, first + 1);

    EXPECT_EQ(vurex_session_file_free(&first), VUREX_STATUS_OK);
    EXPECT_EQ(first, 0);
    // first is 0 by now, and freeing a 0 handle succeeds without doing anything.
    EXPECT_EQ(vurex_session_file_free(&first), VUREX_STATUS_OK);
    // Rebuilds the number of the freed handle, since first itself was cleared. Freeing it again
    // also succeeds, but using it for a read fails with an error.
    int stale = next - 1;
    EXPECT_EQ(vurex_session_file_free(&stale), VUREX_STATUS_OK);
    EXPECT_EQ(stale, 0);
    int size = 0;
    EXPECT_EQ(vurex_session_file_get_size(next - 1, VUREX_SESSION_READ_ALL_FRAMES, &size), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
}

// Four threads each read the 8 stored frames 3 times through one shared handle, 96 reads in all,
// with thumbnail calls and frees in between.
TEST_F(SessionFileApi, FramesReadFromSeveralThreads)
{
    const int sess = open_session("session.qv3s");
    std::vector<std::thread> readers;
    // Sized before the threads start, so the elements never move. Each thread writes only its own
    // counter, so no lock is needed.
    std::vector<int> failures(4, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        readers.emplace_back([sess, &failures, t] {
            for (int round = 0; round < 3; ++round) {
                for (int n = 0; n < 8; ++n) {
                    int mesu = 0;
                    vurex_imbuffer_t thumbnail{};
                    // The conditions stop at the first failure, so one pass adds at most 1 to the
                    // counter, and a failed read is not followed by a free.
                    if (vurex_session_file_get_mesu(sess, n, VUREX_SESSION_READ_STORED_FRAMES, &mesu) !=
                            VUREX_STATUS_OK ||
                        vurex_session_file_get_thumbnail(sess, &thumbnail) != VUREX_STATUS_OK ||
                        vurex_measurement_free(&mesu) != VUREX_STATUS_OK) {
                        ++failures[t];
                    }
                }
            }
        });
    }
    // Joining must come before failures is read, and destroying a thread that is still joinable
    // would end the process.
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

struct SessionBadCall {
    const char* name;
    // Receives the handle of an open session. Rows that test a null or unknown handle ignore it or
    // add an offset.
    std::function<int(int sess)> call;
    const char* message;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const SessionBadCall& row, std::ostream* out)
{
    *out << row.name;
}

class SessionBadInput : public CApiTest, public ::testing::WithParamInterface<SessionBadCall> {};

// Every row gets a valid open session, so the one bad argument in the call is what has to cause
// the error. The whole message is compared, including the parameter and function names.
TEST_P(SessionBadInput, FailsWithClearText)
{
    const int sess = open_session("session.qv3s");
    EXPECT_EQ(GetParam().call(sess), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), GetParam().message);
}

// Outputs for the table's lambdas. They are at namespace scope because the lambdas run later, in
// the test body, when a local of the table's code would be gone. Their values are not checked.
int out_int;
double out_double;
char out_text[256];
vurex_imbuffer_t out_image;

// A handle of 0 counts as missing and gets the "cannot be NULL" text, while s + 100 is a number
// that was never given out and gets "Element does not exist.". Some rows contain a second problem
// to fix the order of checks. The null output of load_null_out is reported rather than the absent
// file, and in the two reference rows the null output and the unknown handle are reported before
// the odd type 99.
INSTANTIATE_TEST_SUITE_P(
    Calls, SessionBadInput,
    ::testing::Values(
        SessionBadCall{"load_null_path", [](int) { return vurex_session_file_load(nullptr, &out_int); },
                       "input 'i_path' cannot be NULL in function: vurex_session_file_load"},
        SessionBadCall{"load_null_out", [](int) { return vurex_session_file_load("x.qv3s", nullptr); },
                       "input 'o_pSess' cannot be NULL in function: vurex_session_file_load"},
        SessionBadCall{"free_null", [](int) { return vurex_session_file_free(nullptr); },
                       "input 'io_pSess' cannot be NULL in function: vurex_session_file_free"},
        SessionBadCall{"size_zero", [](int) { return vurex_session_file_get_size(0, 0, &out_int); },
                       "input 'i_sess' cannot be NULL in function: vurex_session_file_get_size"},
        SessionBadCall{"size_null", [](int s) { return vurex_session_file_get_size(s, 0, nullptr); },
                       "input 'o_size' cannot be NULL in function: vurex_session_file_get_size"},
        SessionBadCall{"size_unknown", [](int s) { return vurex_session_file_get_size(s + 100, 0, &out_int); },
                       "Element does not exist."},
        SessionBadCall{"thumbnail_null", [](int s) { return vurex_session_file_get_thumbnail(s, nullptr); },
                       "input 'o_thumbnail' cannot be NULL in function: vurex_session_file_get_thumbnail"},
        SessionBadCall{"thumbnail_zero", [](int) { return vurex_session_file_get_thumbnail(0, &out_image); },
                       "input 'i_sess' cannot be NULL in function: vurex_session_file_get_thumbnail"},
        SessionBadCall{"fps_null", [](int s) { return vurex_session_file_get_fps(s, nullptr); },
                       "input 'o_fps' cannot be NULL in function: vurex_session_file_get_fps"},
        SessionBadCall{"fps_unknown", [](int s) { return vurex_session_file_get_fps(s + 100, &out_double); },
                       "Element does not exist."},
        SessionBadCall{"hash_null", [](int s) { return vurex_session_file_get_hash(s, nullptr); },
                       "input 'o_hash' cannot be NULL in function: vurex_session_file_get_hash"},
        SessionBadCall{"hash_zero", [](int) { return vurex_session_file_get_hash(0, out_text); },
                       "input 'i_sess' cannot be NULL in function: vurex_session_file_get_hash"},
        SessionBadCall{"mode_null", [](int s) { return vurex_session_file_get_operation_mode(s, nullptr); },
                       "input 'o_mode' cannot be NULL in function: vurex_session_file_get_operation_mode"},
        SessionBadCall{"mesu_null", [](int s) { return vurex_session_file_get_mesu(s, 0, 1, nullptr); },
                       "input 'o_pMesu' cannot be NULL in function: vurex_session_file_get_mesu"},
        SessionBadCall{"mesu_zero", [](int) { return vurex_session_file_get_mesu(0, 0, 1, &out_int); },
                       "input 'i_sess' cannot be NULL in function: vurex_session_file_get_mesu"},
        SessionBadCall{"reference_null", [](int s) { return vurex_session_file_get_reference_mesu(s, 0, 99, nullptr); },
                       "input 'o_pMesu' cannot be NULL in function: vurex_session_file_get_reference_mesu"},
        SessionBadCall{"reference_unknown",
                       [](int s) { return vurex_session_file_get_reference_mesu(s + 100, 0, 99, &out_int); },
                       "Element does not exist."}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vurex_test
