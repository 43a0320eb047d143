// Session files: round trips through every list, references, calibration, thumbnail and identifier, reading what
// was flushed, and a failing disk.
#include <halvex/data/session_file.hpp>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/types/session_ref_data.hpp>

#include "test_support.hpp"
#include <halvex/test/session_file_support.hpp>

namespace halvex::data::testing {
namespace {

using ReadType = SessionFile::ReadType;
using RefType = SessionFile::RefType;

// Gives each test its own freshly written session, since GoogleTest builds a new fixture object
// per test. `thumbnail_` is initialised before `SetUp` runs, so the image handed to the writer is
// the same one that tests later compare against. The written session has ten slots, with numbers 4
// and 8 dropped, plus the references dark, white1 and white2 in that order; the expected values in
// the tests below depend on that layout.
class CanonicalSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_.path() / "run_007.qv3s";
        write_canonical_session(path_, thumbnail_);
    }
    TempDir dir_;
    cv::Mat thumbnail_ = test_thumbnail();
    std::filesystem::path path_;
};

// The ten slots are the eight stored frames plus the two dropped numbers, 4 and 8. References are
// counted apart from both.
TEST_F(CanonicalSession, CountsEveryList)
{
    SessionFile file(path_, SessionFile::IOmode::read);
    EXPECT_EQ(file.frames(ReadType::all_frames), 10U);
    EXPECT_EQ(file.frames(ReadType::stored_frames), 8U);
    EXPECT_EQ(file.frames(ReadType::references), 3U);
    // Caught by hand instead of with `EXPECT_THROW` because the message is checked as well as the
    // type. The text is compared character for character, so changing it in the library means
    // changing it here too.
    try {
        file.frames(static_cast<ReadType>(3));
        FAIL() << "read type 3 accepted";
    } catch (const common::exception_invalid_argument& e) {
        EXPECT_EQ(message_of(e), "Unkown read type");
    }
    EXPECT_THROW(file.read(0, static_cast<ReadType>(3), RefType::any), common::exception_invalid_argument);
}

// One row of the read table. `name` becomes the suffix of the generated test name, so it has to be
// unique within the table and use only letters, digits and underscores.
struct Entry {
    const char* name;
    ReadType type;
    RefType ref_type;
    std::uint64_t index;
    const char* expected;  // measurement name, or nullptr for an empty result
};

// `CanonicalSession` already derives from `::testing::Test`, so only the parameter interface is
// added; `TestWithParam` would bring in a second `Test` base. `SetUp` therefore runs again for
// each row.
class CanonicalSessionRead : public CanonicalSession, public ::testing::WithParamInterface<Entry> {};

TEST_P(CanonicalSessionRead, GivesTheEntryOfItsList)
{
    SessionFile file(path_, SessionFile::IOmode::read);
    const Entry& row = GetParam();
    const auto m = file.read(row.index, row.type, row.ref_type);
    // A dropped slot, an index past the end and a reference type with no entries all give a null
    // pointer, not an exception. The early return keeps such rows away from the dereferences
    // below.
    if (row.expected == nullptr) {
        EXPECT_EQ(m, nullptr);
        return;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getName(), row.expected);
    // The containing folder of a measurement read from a session is the path of the session file
    // itself, not the directory that holds it.
    EXPECT_EQ(m->getContainingFolderPath(), path_.string());
}

// The same frame has a different index in each list. f5 is slot 4 of `all_frames`, but entry 3 of
// `stored_frames`, because the dropped number 4 takes a slot and no stored entry; f10 is slot 9
// and stored entry 7 after two drops. References are numbered within the requested type: white2 is
// entry 2 for `any` and entry 1 for `white`. The past-end rows ask for the first index after the
// last valid one.
INSTANTIATE_TEST_SUITE_P(
    Lists, CanonicalSessionRead,
    ::testing::Values(Entry{"slot_first", ReadType::all_frames, RefType::any, 0, "f1"},
                      Entry{"slot_dropped_4", ReadType::all_frames, RefType::any, 3, nullptr},
                      Entry{"slot_after_drop", ReadType::all_frames, RefType::any, 4, "f5"},
                      Entry{"slot_dropped_8", ReadType::all_frames, RefType::any, 7, nullptr},
                      Entry{"slot_last", ReadType::all_frames, RefType::any, 9, "f10"},
                      Entry{"slot_past_end", ReadType::all_frames, RefType::any, 10, nullptr},
                      Entry{"stored_fourth", ReadType::stored_frames, RefType::any, 3, "f5"},
                      Entry{"stored_last", ReadType::stored_frames, RefType::any, 7, "f10"},
                      Entry{"stored_past_end", ReadType::stored_frames, RefType::any, 8, nullptr},
                      Entry{"ref_any_0", ReadType::references, RefType::any, 0, "dark"},
                      Entry{"ref_any_1", ReadType::references, RefType::any, 1, "white1"},
                      Entry{"ref_any_2", ReadType::references, RefType::any, 2, "white2"},
                      Entry{"ref_any_past_end", ReadType::references, RefType::any, 3, nullptr},
                      Entry{"ref_white_0", ReadType::references, RefType::white, 0, "white1"},
                      Entry{"ref_white_1", ReadType::references, RefType::white, 1, "white2"},
                      Entry{"ref_white_2", ReadType::references, RefType::white, 2, nullptr},
                      Entry{"ref_dark_0", ReadType::references, RefType::dark, 0, "dark"},
                      Entry{"ref_dark_1", ReadType::references, RefType::dark, 1, nullptr},
                      Entry{"ref_white_dark_0", ReadType::references, RefType::white_dark, 0, nullptr},
                      Entry{"ref_sprad_0", ReadType::references, RefType::spectral_radiance, 0, nullptr},
                      Entry{"ref_distance_0", ReadType::references, RefType::distance, 0, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CanonicalSession, FramesKeepTheirDataAndCarryCalibrationAndReferenceItems)
{
    SessionFile file(path_, SessionFile::IOmode::read);
    // Sequence numbers by stored index, without 4 and 8. A frame's first pixel is 100 times its
    // number, so index 3 must give number 5 and pixel 500; an index shifted by one drop would show
    // up in both.
    const std::vector<std::uint32_t> sequence{1, 2, 3, 5, 6, 7, 9, 10};
    for (std::uint64_t i = 0; i < sequence.size(); ++i) {
        const auto m = file.read(i, ReadType::stored_frames, RefType::any);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->get_sequenceNo(), sequence[i]);
        EXPECT_EQ(first_pixel(*m), sequence[i] * 100);
        ASSERT_NE(m->getCalibFile(), nullptr);
        // Both sides are dereferenced, so the calibrations are compared by content and not by
        // address.
        EXPECT_EQ(*m->getCalibFile(), *test_calibration());
    }
    const auto m = file.read(0, ReadType::stored_frames, RefType::any);
    ASSERT_TRUE(m->has_tag(literals::dark_ref_name));
    ASSERT_TRUE(m->has_tag(literals::white_ref_name));
    const auto& whites = m->getData().at(literals::white_ref_name);
    ASSERT_EQ(whites.size(), 2U);
    // The items are held through a base type, so the cast also checks that the white reference is
    // a `SessionRefData` and not some other kind of item.
    const auto* second = dynamic_cast<const SessionRefData*>(whites[1].get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->get_name(), "white2");
    EXPECT_EQ(second->get_path(), path_.string());
    // The index counts through the whole reference list, where dark is 0 and white1 is 1. It is
    // not the position among the whites, which would be 1 here.
    EXPECT_EQ(second->get_index(), 2U);
    // `m` is still alive, so a newly created object cannot have its address by chance; equal
    // pointers could only mean a shared object.
    EXPECT_NE(file.read(0, ReadType::stored_frames, RefType::any), m) << "every read gives a new object";
}

// The identifier has to stay the same when a file is reopened, yet differ between two files
// written by the same helper with the same thumbnail. It therefore can't be replaced by something
// derived from those inputs alone.
TEST_F(CanonicalSession, KeepsHeaderCalibrationThumbnailAndIdentifier)
{
    std::string first_hash;
    {
        SessionFile file(path_, SessionFile::IOmode::read);
        EXPECT_EQ(file.get_header(), (SessionFileHeader{OperatingMode::Internal, 29.97}));
        EXPECT_TRUE(file.has_calib_saved());
        EXPECT_EQ(*file.read_calib_file(), *test_calibration());
        const cv::Mat thumbnail = file.get_thumbnail();
        ASSERT_EQ(thumbnail.size(), cv::Size(256, 256));
        // `NORM_INF` is the largest absolute difference of any element, so zero means that the
        // thumbnail came back without any loss.
        EXPECT_EQ(cv::norm(thumbnail, thumbnail_, cv::NORM_INF), 0.0);
        first_hash = file.get_hash();
        EXPECT_EQ(first_hash.size(), 32U);
        // Asking for `any` also returns the actual type of the entry: index 1 of the full list is
        // white1.
        const auto [ref, type] = file.read_ref(1, RefType::any);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(type, RefType::white);
    }
    SessionFile again(path_, SessionFile::IOmode::read);
    EXPECT_EQ(again.get_hash(), first_hash);

    TempDir other;
    write_canonical_session(other.path() / "other.qv3s", thumbnail_);
    EXPECT_NE(SessionFile(other.path() / "other.qv3s", SessionFile::IOmode::read).get_hash(), first_hash);
}

// A file that is created and closed with nothing written must still open. The absent parts are
// reported differently: the header falls back to `Software` without a frame rate and the thumbnail
// is an empty image, while reading the calibration throws, so callers should ask `has_calib_saved`
// first.
TEST(SessionFile, WithoutMetaRecordCalibrationOrThumbnailReportsNone)
{
    TempDir dir;
    const auto path = dir.path() / "bare.qv3s";
    {
        SessionFile file(path, SessionFile::IOmode::create);
    }
    SessionFile file(path, SessionFile::IOmode::read);
    EXPECT_EQ(file.get_header().operating_mode, OperatingMode::Software);
    EXPECT_FALSE(file.get_header().fps.has_value());
    EXPECT_FALSE(file.has_calib_saved());
    try {
        file.read_calib_file();
        FAIL() << "no calibration, yet one was returned";
    } catch (const common::exception_invalid_argument& e) {
        EXPECT_EQ(message_of(e), "Haven't saved calibration file.");
    }
    EXPECT_TRUE(file.get_thumbnail().empty());
    EXPECT_EQ(file.frames(ReadType::all_frames), 0U);
}

TEST(SessionFile, ThumbnailIsTheCentreSquareScaledToThreeChannels)
{
    TempDir dir;
    const auto path = dir.path() / "thumb.qv3s";
    {
        // Grey, three times as wide as high: only the middle third is white.
        cv::Mat image(100, 300, CV_8UC1, cv::Scalar(0));
        // The centre square of a 300 by 100 image starts at column (300 - 100) / 2 = 100 and is
        // 100 wide, which is exactly the white part. Scaling the full width, or cropping off
        // centre, would bring black into the result.
        image(cv::Rect(100, 0, 100, 100)).setTo(255);
        SessionFile file(path, SessionFile::IOmode::create);
        file.set_thumbnail(image);
        // The rejected empty image must not disturb the thumbnail set just before, which is the
        // one read back below.
        EXPECT_THROW(file.set_thumbnail(cv::Mat()), common::exception_invalid_argument);
    }
    SessionFile file(path, SessionFile::IOmode::read);
    const cv::Mat thumbnail = file.get_thumbnail();
    ASSERT_EQ(thumbnail.size(), cv::Size(256, 256));
    ASSERT_EQ(thumbnail.type(), CV_8UC3);
    double low = 0;
    // `reshape(1)` views the three channels as one, 256 rows by 768 columns, so a single minimum
    // covers every channel of every pixel. A minimum of 255 means all of them are white.
    cv::minMaxLoc(thumbnail.reshape(1), &low);
    EXPECT_EQ(low, 255.0);
}

// A negative rate does not make the write fail; it comes back as no value, and the operating mode
// stored with it is kept.
TEST(SessionFile, NegativeFrameRateReadsAsNone)
{
    TempDir dir;
    const auto path = dir.path() / "rate.qv3s";
    {
        SessionFile file(path, SessionFile::IOmode::create);
        file.write(SessionFileHeader{OperatingMode::External, -1.0});
    }
    SessionFile file(path, SessionFile::IOmode::read);
    EXPECT_EQ(file.get_header().operating_mode, OperatingMode::External);
    EXPECT_FALSE(file.get_header().fps.has_value());
}

// `save_ref` returns the index in the full reference list, so the first white gets 1 after the
// dark. Saving the same object again returns its earlier index, 0, and the list stays at two
// entries.
TEST(SessionFile, StoresAReferenceObjectOnce)
{
    TempDir dir;
    SessionFile file(dir.path() / "refs.qv3s", SessionFile::IOmode::create);
    const auto dark = make_measurement("dark", 0);
    EXPECT_EQ(file.save_ref(dark, RefType::dark), 0U);
    EXPECT_EQ(file.save_ref(make_measurement("white", 0), RefType::white), 1U);
    EXPECT_EQ(file.save_ref(dark, RefType::dark), 0U);
    EXPECT_EQ(file.frames(ReadType::references), 2U);
}

// Recognising a stored reference by its address alone is not enough: once the first object is
// freed, another may take its place in memory. Such a check would return 0 for the second object
// and lose its data; the expected result is the new index 1.
TEST(SessionFile, AReferenceAtTheAddressOfAReleasedOneIsStoredAnew)
{
    TempDir dir;
    SessionFile file(dir.path() / "reuse.qv3s", SessionFile::IOmode::create);
    // Separate allocations, so the object's memory is freed with its last owner and may be handed out again.
    auto first = std::shared_ptr<const Measurement>(new Measurement(*make_measurement("first", 0)));
    const void* address = first.get();
    EXPECT_EQ(file.save_ref(first, RefType::dark), 0U);
    // Gives up the test's only ownership. The address can be reused only if the session file does
    // not keep the object alive either.
    first.reset();
    auto second = std::shared_ptr<const Measurement>(new Measurement(*make_measurement("second", 0)));
    // Without a reused address the case under test does not arise, so the test is skipped instead
    // of passing without proving anything.
    if (second.get() != address) {
        GTEST_SKIP() << "the allocator did not reuse the address";
    }
    EXPECT_EQ(file.save_ref(second, RefType::dark), 1U);
    const auto [stored, type] = file.read_ref(1, RefType::any);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getName(), "second");
}

TEST(SessionFile, EverythingFlushedCanBeReadBackWhileWriting)
{
    TempDir dir;
    const auto path = dir.path() / "live.qv3s";
    SessionFile writer(path, SessionFile::IOmode::create);
    writer.write(SessionFileHeader{OperatingMode::Software, 10.0});
    for (std::uint32_t seq = 1; seq <= 3; ++seq) {
        ASSERT_TRUE(writer.write(make_measurement(frame_name(seq), seq)));
    }
    // `write` hands the frame to a queue, so the bytes are certain to be in the file only after
    // `flush`, which also has to leave the queue empty.
    writer.flush();
    EXPECT_EQ(writer.get_queue_used(), 0U);
    // A copy taken now stands for the file as a crash would leave it.
    const auto crashed = dir.path() / "crashed.qv3s";
    // The writer is still open here, so nothing that is written on closing can help the reader of
    // the copy.
    write_bytes(crashed, read_bytes(path));
    {
        SessionFile reader(crashed, SessionFile::IOmode::read);
        EXPECT_EQ(reader.frames(ReadType::stored_frames), 3U);
        EXPECT_EQ(first_pixel(*reader.read(2, ReadType::stored_frames, RefType::any)), 300);
        EXPECT_EQ(reader.get_header().fps, 10.0);
    }
    // A flush must not end the file: writing goes on, and after the next flush both a second
    // object on the same path and the writer itself list four frames.
    ASSERT_TRUE(writer.write(make_measurement("f4", 4)));
    writer.flush();
    SessionFile reader(path, SessionFile::IOmode::read);
    EXPECT_EQ(reader.frames(ReadType::stored_frames), 4U);
    EXPECT_EQ(writer.frames(ReadType::stored_frames), 4U);
    EXPECT_EQ(writer.read(3, ReadType::stored_frames, RefType::any)->getName(), "f4");
}

// Runs in a child process: the file may grow to 20000 bytes only, then every write fails (EFBIG). Exits 0 when the
// failure reached the caller, nothing hung, and the loss is counted.
[[noreturn]] void write_to_a_full_disk(const std::filesystem::path& path)
{
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write call fails with an error that the session file can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, and lowering the hard value can't be undone without
    // privileges, which is why this must not run in the test process itself.
    const rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    SessionFile file(path, SessionFile::IOmode::create);
    // With `true` a producer waits when the queue is full instead of being refused. Sixty frames
    // against a hard limit of 4 mean that a writer that stopped without releasing its producers
    // would block the loop below.
    file.set_queue_performance(true, 2, 4, std::chrono::milliseconds(0));
    for (std::uint32_t seq = 1; seq <= 60; ++seq) {
        file.write(make_measurement(frame_name(seq), seq));  // must not hang once the writer gave up
    }
    bool reported = false;
    try {
        file.flush();
    } catch (const common::exception_filesystem&) {
        reported = true;
    }
    const bool refused_later = !file.write(make_measurement("late", 100));
    // `_Exit` skips destructors and exit handlers, so the exit code depends on these three
    // conditions and not on closing a file that can no longer be written.
    std::_Exit(reported && refused_later && file.get_dropped() > 0 ? 0 : 1);
}

TEST(SessionFileDeathTest, AFailingDiskIsReportedAndReleasesEveryProducer)
{
    // In this style the child runs the test binary afresh instead of continuing from a plain fork,
    // which matters for code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(write_to_a_full_disk(dir.path() / "full.qv3s"), ::testing::ExitedWithCode(0), "");
}

// Each limit is tried as zero while the other is valid, so a check of only one of them would fail
// here.
TEST(SessionFile, RejectsZeroQueueLimits)
{
    TempDir dir;
    SessionFile file(dir.path() / "limits.qv3s", SessionFile::IOmode::create);
    for (const auto& [soft, hard] : {std::pair<std::uint64_t, std::uint64_t>{0, 4}, {4, 0}}) {
        try {
            file.set_queue_performance(false, soft, hard, std::chrono::milliseconds(10));
            FAIL() << "zero limit accepted";
        } catch (const common::exception_invalid_argument& e) {
            EXPECT_EQ(message_of(e), "Can't set buffers sizes with zero or smaller");
        }
    }
}

// Frames and other records are refused in different ways: writing a frame returns false, while a
// header or a reference throws. A caller that ignores the result of a frame write gets no other
// sign. The file is created first because reading needs an existing one.
TEST(SessionFile, ReadOnlyFileRefusesWrites)
{
    TempDir dir;
    const auto path = dir.path() / "ro.qv3s";
    {
        SessionFile file(path, SessionFile::IOmode::create);
    }
    SessionFile file(path, SessionFile::IOmode::read);
    EXPECT_FALSE(file.write(make_measurement("f1", 1)));
    EXPECT_THROW(file.write(SessionFileHeader{}), common::exception_invalid_state);
    EXPECT_THROW(file.save_ref(make_measurement("dark", 0), RefType::dark), common::exception_invalid_state);
    // A mode value that the constructor does not support is rejected even though the file exists
    // and can be read.
    EXPECT_THROW(SessionFile(path, static_cast<SessionFile::IOmode>(1)), common::exception_invalid_argument);
}

TEST(SessionFile, CalibrationContainerReadsLikeASession)
{
    TempDir dir;
    const auto path = dir.path() / "white.qv3c";
    {
        SessionFile file(path, SessionFile::IOmode::create);
        file.save_ref(make_measurement("white", 0), RefType::white);
        // No call saves the calibration on its own; it reaches the file with the frame that
        // carries it, and `read_calib_file` finds it below.
        ASSERT_TRUE(file.write(make_measurement("f1", 1, test_calibration())));
    }
    SessionFile file(path, SessionFile::IOmode::read);
    EXPECT_EQ(file.read(0, ReadType::references, RefType::white)->getName(), "white");
    EXPECT_EQ(file.read_calib_file()->unique_id, "unit-7");
}

}  // namespace
}  // namespace halvex::data::testing
