// Session files written by the cube exporter: names, splits, info files, existing targets, and what each file holds
// when read back.
#include <halvex/processing/cube_exporter.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "cube_export_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

namespace fs = std::filesystem;
using ReadType = SessionFile::ReadType;

class CubeSessionExport : public ::testing::Test {
protected:
    fs::path out() const { return box_.root() / "out"; }
    fs::path in() const { return box_.root() / "in"; }

    /// A frame of run 7 with a cube and an 8-bit preview.
    std::shared_ptr<Measurement> frame(std::uint32_t sequence, FrameSpec spec = {})
    {
        // The sequence argument replaces whatever the spec held, so the number and the name "m"
        // plus number built from it cannot disagree.
        spec.sequence = sequence;
        auto m = recorded_frame(in(), "m" + std::to_string(sequence), spec);
        add_cube(*m);
        add_preview(*m, cv::Scalar(0, 0, 255));
        return m;
    }

    sandbox box_;
};

TEST_F(CubeSessionExport, OneRunGivesOneFileWithItsInfoLines)
{
    {
        // Destroying the exporter at the end of this scope completes the output; the info file and
        // the session file are read only after that.
        auto exporter = cube_exporter(out());
        for (std::uint32_t seq = 1; seq <= 3; ++seq) {
            EXPECT_TRUE(exporter->apply(frame(seq)));
        }
    }
    EXPECT_EQ(session_files_in(out()), std::vector<std::string>{"run_007.qv3s"});
    // The info file starts with the mode and the frame rate, followed by one line per frame with
    // its number padded to four digits.
    EXPECT_EQ(lines_of(out() / "run_007.info"),
              (std::vector<std::string>{"OperationMode: Internal", "FPS: 29.97", "Frame #0001:  Name=m1",
                                        "Frame #0002:  Name=m2", "Frame #0003:  Name=m3"}));
    const SessionFile file(out() / "run_007.qv3s", SessionFile::IOmode::read);
    EXPECT_EQ(stored_sequence(file), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(file.get_header().operating_mode, data::OperatingMode::Internal);
    EXPECT_EQ(file.get_header().fps, 29.97);
    ASSERT_TRUE(file.has_calib_saved());
    // Both sides are dereferenced, so the contents of the calibrations are compared and not two
    // pointers, which would always differ here.
    EXPECT_EQ(*file.read_calib_file(), *test_calibration(true));
    const cv::Mat thumbnail = file.get_thumbnail();
    ASSERT_FALSE(thumbnail.empty());
    EXPECT_EQ(thumbnail.at<cv::Vec3b>(128, 128), cv::Vec3b(0, 0, 255));
    // Only what persists is stored: the raw frame and its camera item, not the cube of this frame.
    const auto first = file.read(0, ReadType::stored_frames);
    EXPECT_TRUE(first->has_tag("raw"));
    EXPECT_TRUE(first->has_tag("raw_info"));
    EXPECT_FALSE(first->has_cube());
}

// The jump from 2 to 5 yields lines for 3 and 4. They exist only in the info file: the session
// file holds the three frames that arrived, without placeholders.
TEST_F(CubeSessionExport, SkippedSequenceNumbersAreListedAsDropped)
{
    {
        auto exporter = cube_exporter(out());
        for (std::uint32_t seq : {1U, 2U, 5U}) {
            EXPECT_TRUE(exporter->apply(frame(seq)));
        }
    }
    EXPECT_EQ(lines_of(out() / "run_007.info"),
              (std::vector<std::string>{"OperationMode: Internal", "FPS: 29.97", "Frame #0001:  Name=m1",
                                        "Frame #0002:  Name=m2", "Frame #0003:  dropped", "Frame #0004:  dropped",
                                        "Frame #0005:  Name=m5"}));
    EXPECT_EQ(stored_sequence(SessionFile(out() / "run_007.qv3s", SessionFile::IOmode::read)),
              (std::vector<std::uint32_t>{1, 2, 5}));
}

TEST_F(CubeSessionExport, WithoutFrameRateHeaderAndInfoFileHaveNone)
{
    FrameSpec spec;
    // A negative rate stands for "not known". It must not be written as a number, so the header
    // field stays empty and the FPS line is left out.
    spec.fps = -1.0;
    cube_exporter(out())->apply(frame(1, spec));
    EXPECT_EQ(lines_of(out() / "run_007.info"),
              (std::vector<std::string>{"OperationMode: Internal", "Frame #0001:  Name=m1"}));
    const SessionFile file(out() / "run_007.qv3s", SessionFile::IOmode::read);
    EXPECT_FALSE(file.get_header().fps.has_value());
}

TEST_F(CubeSessionExport, OperatingModeWithoutNameFailsBeforeAnythingIsWritten)
{
    FrameSpec spec;
    // A value the enumeration has no name for. The name is needed for the first line of the info
    // file, so the lookup fails there, before either file has been created.
    spec.mode = static_cast<data::OperatingMode::OperatingMode>(9);
    auto exporter = cube_exporter(out());
    EXPECT_THROW(exporter->apply(frame(1, spec)), common::exception_invalid_value);
    EXPECT_FALSE(fs::exists(out() / "run_007.qv3s"));
    EXPECT_FALSE(fs::exists(out() / "run_007.info"));
    // Without the info file the mode is not looked up.
    EXPECT_TRUE(cube_exporter(out(), CubeArgs{.info_file = false})->apply(frame(1, spec)));
}

// Each file is named after its measurement instead of its run. It has to be complete when apply
// returns, which is why the queue is empty after each call and b.qv3s can be read while the
// exporter is still alive.
TEST_F(CubeSessionExport, FragmentationGivesAFilePerMeasurement)
{
    auto exporter = cube_exporter(out(), CubeArgs{.fragmentation = true});
    auto a = recorded_frame(in(), "a");
    auto b = recorded_frame(in(), "b", FrameSpec{.sequence = 2});
    EXPECT_TRUE(exporter->apply(a));
    EXPECT_EQ(exporter->get_queue_used(), 0U);
    EXPECT_TRUE(exporter->apply(b));
    EXPECT_EQ(exporter->get_queue_used(), 0U);
    EXPECT_EQ(session_files_in(out()), (std::vector<std::string>{"a.qv3s", "b.qv3s"}));
    EXPECT_EQ(stored_sequence(SessionFile(out() / "b.qv3s", SessionFile::IOmode::read)), std::vector<std::uint32_t>{2});
}

TEST_F(CubeSessionExport, PathArgumentChoosesTheFolderBelowTheExportDirectory)
{
    // Only the folders of the path count. The file name "x.qv3" is ignored, and the session file
    // keeps the name of its run.
    EXPECT_TRUE(cube_exporter(out())->apply(frame(1), "a/b/x.qv3"));
    EXPECT_TRUE(fs::exists(out() / "a" / "b" / "run_007.qv3s"));
}

TEST_F(CubeSessionExport, NullMeasurementWritesNothing)
{
    EXPECT_FALSE(cube_exporter(out())->apply(nullptr));
    // Not even the target folder is created, so the null check has to come before any preparation
    // of the output.
    EXPECT_FALSE(fs::exists(out()));
}

// ---- Splits --------------------------------------------------------------------------------------------------
struct SplitCase {
    const char* name;
    // Edits the second frame before the export; the first one is passed so that a row can refer to
    // its dark reference.
    void (*change)(Measurement& second, const Measurement& first);
    // The files expected in the folder, in sorted order. The test also opens each of them to count
    // its frames.
    std::vector<std::string> files;
};

class CubeSessionSplit : public CubeSessionExport, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(CubeSessionSplit, SecondFrameGoesWhereItBelongs)
{
    // Both frames share this object, so the dark reference causes no split unless a row replaces
    // it.
    auto dark = recorded_frame(in(), "dark");
    // Starts at 5 and not at 1, which leaves room for the row that moves the second frame below
    // the first.
    auto first = frame(5);
    first->setDarkPtr(dark);
    auto second = frame(6);
    second->setDarkPtr(dark);
    GetParam().change(*second, *first);
    {
        auto exporter = cube_exporter(out());
        EXPECT_TRUE(exporter->apply(first));
        EXPECT_TRUE(exporter->apply(second));
    }
    EXPECT_EQ(session_files_in(out()), GetParam().files);
    std::size_t frames = 0;
    for (const auto& name : GetParam().files) {
        // Summed over all files, the two frames must turn up exactly once each: a split may
        // neither lose the frame that triggered it nor store it twice.
        frames += SessionFile(out() / name, SessionFile::IOmode::read).frames(ReadType::stored_frames);
    }
    EXPECT_EQ(frames, 2U);
}

// A change within the run gives the same base name with "+01". A new run number gives a new base
// name, so video 8 yields run_008 without a suffix. Sequence number 4 after 5 cannot belong to the
// open file and splits too.
INSTANTIATE_TEST_SUITE_P(
    Changes, CubeSessionSplit,
    ::testing::Values(SplitCase{"nothing", [](Measurement&, const Measurement&) {}, {"run_007.qv3s"}},
                      SplitCase{"new_dark_object",
                                [](Measurement& m, const Measurement& first) {
                                    auto dark = recorded_frame(first.getDarkPtr()->getContainingFolderPath(), "dark");
                                    m.setDarkPtr(dark);  // same folder, name and time, another object
                                },
                                {"run_007+01.qv3s", "run_007.qv3s"}},
                      SplitCase{"integration_time_by_0_001",
                                [](Measurement& m, const Measurement&) { set_exposure(m, 10.001); },
                                {"run_007+01.qv3s", "run_007.qv3s"}},
                      SplitCase{"integration_time_by_0_000001",
                                [](Measurement& m, const Measurement&) { set_exposure(m, 10.000001); },
                                {"run_007.qv3s"}},
                      SplitCase{"gain",
                                [](Measurement& m, const Measurement&) { set_exposure(m, 10.0, 2.0); },
                                {"run_007+01.qv3s", "run_007.qv3s"}},
                      SplitCase{"video_8",
                                [](Measurement& m, const Measurement&) { m.set_videoNo(8); },
                                {"run_007.qv3s", "run_008.qv3s"}},
                      SplitCase{"sequence_below_first",
                                [](Measurement& m, const Measurement&) { m.set_sequenceNo(4); },
                                {"run_007+01.qv3s", "run_007.qv3s"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The counter belongs to the exporter and not to the run. The exposure change in run 7 gives +01,
// run 8 starts under its plain name, and its first split is +02.
TEST_F(CubeSessionExport, SplitCountGoesOnInTheNextRun)
{
    {
        auto exporter = cube_exporter(out());
        auto second = frame(2);
        set_exposure(*second, 20.0);
        auto other_run = frame(3, FrameSpec{.video = 8});
        // The same exposure as the frame before, so the run number alone opens run_008 and no
        // exposure change is mixed in.
        set_exposure(*other_run, 20.0);
        auto split_again = frame(4, FrameSpec{.video = 8});
        set_exposure(*split_again, 30.0);
        for (const auto& m : {frame(1), second, other_run, split_again}) {
            EXPECT_TRUE(exporter->apply(m));
        }
    }
    EXPECT_EQ(session_files_in(out()),
              (std::vector<std::string>{"run_007+01.qv3s", "run_007.qv3s", "run_008+02.qv3s", "run_008.qv3s"}));
}

// ---- Existing targets ----------------------------------------------------------------------------------------
TEST_F(CubeSessionExport, ExistingTargetIsReplacedWhenOverwritingIsAllowed)
{
    // This exporter is a temporary and is destroyed at the end of the statement, so its file is
    // finished before the next one meets it.
    cube_exporter(out())->apply(frame(1));
    test::scoped_recording_sink log;
    EXPECT_TRUE(cube_exporter(out(), CubeArgs{.overwrite = true})->apply(frame(2)));
    EXPECT_EQ(count_of(log.texts(), "Overwriting file " + (out() / "run_007.qv3s").string() + ", as explicitly set."),
              1U);
    // Only frame 2 is left: overwriting replaces the old file and does not append to it.
    EXPECT_EQ(stored_sequence(SessionFile(out() / "run_007.qv3s", SessionFile::IOmode::read)),
              std::vector<std::uint32_t>{2});
}

TEST_F(CubeSessionExport, ExistingTargetIsSkippedWhenPermissive)
{
    cube_exporter(out())->apply(frame(1));
    const std::string before = text_of(out() / "run_007.qv3s");
    test::scoped_recording_sink log;
    // The third argument makes the exporter permissive. The existing file then costs just this
    // frame, reported by false, where the default would throw.
    EXPECT_FALSE(cube_exporter(out(), {}, true)->apply(frame(2)));
    EXPECT_EQ(count_of(log.texts(), "Skipping file, because it already exists."), 1U);
    // Compares the complete contents, since a file opened for writing and closed again could
    // change without gaining a frame.
    EXPECT_EQ(text_of(out() / "run_007.qv3s"), before);
}

TEST_F(CubeSessionExport, ExistingTargetFailsTheExportOtherwise)
{
    cube_exporter(out())->apply(frame(1));
    const std::string before = text_of(out() / "run_007.qv3s");
    // Neither overwriting nor permissive, so the existing file has to end the export with an
    // exception.
    auto exporter = cube_exporter(out());
    try {
        exporter->apply(frame(2));
        ADD_FAILURE() << "an existing file was not refused";
    } catch (const common::exception_filesystem& e) {
        EXPECT_EQ(get_msgid(e.message()), "File already exists.");
    }
    EXPECT_EQ(text_of(out() / "run_007.qv3s"), before);
}

// Overwriting is allowed here, so the old file is at risk: the queue limit has to be refused
// before the target is replaced, or a bad setting would destroy earlier data.
TEST_F(CubeSessionExport, ZeroQueueLimitFailsWithoutTouchingAnExistingFile)
{
    cube_exporter(out())->apply(frame(1));
    const std::string before = text_of(out() / "run_007.qv3s");
    auto exporter = cube_exporter(out(), CubeArgs{.overwrite = true, .soft_limit = 0});
    // The second attempt uses the same exporter. It must fail in the same way, which shows that
    // the first failure left no half-opened session behind that would accept the frame.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            exporter->apply(frame(2));
            ADD_FAILURE() << "a zero limit was taken";
        } catch (const common::exception_invalid_argument& e) {
            EXPECT_EQ(get_msgid(e.message()), "Can't set buffers sizes with zero or smaller");
        }
    }
    EXPECT_EQ(exporter->get_queue_used(), 0U);
    EXPECT_EQ(text_of(out() / "run_007.qv3s"), before);
}

TEST_F(CubeSessionExport, SkippedSplitKeepsWritingIntoTheOpenFile)
{
    auto exporter = cube_exporter(out(), {}, true);
    EXPECT_TRUE(exporter->apply(frame(1)));
    // A leftover of an earlier run where the split would go.
    fs::copy_file(out() / "run_007.info", out() / "run_007+01.qv3s");
    auto changed = frame(2);
    // The exposure change calls for a split into run_007+01, which is taken. Being permissive, the
    // exporter skips the new file and puts the frame into the open one, so apply still returns
    // true.
    set_exposure(*changed, 30.0);
    EXPECT_TRUE(exporter->apply(changed));
    // Destroys the exporter by hand, because the file is read back within the same scope.
    exporter.reset();
    EXPECT_EQ(stored_sequence(SessionFile(out() / "run_007.qv3s", SessionFile::IOmode::read)),
              (std::vector<std::uint32_t>{1, 2}));
}

// ---- References --------------------------------------------------------------------------------------------
TEST_F(CubeSessionExport, EachReferenceIsStoredOnce)
{
    auto white = recorded_frame(in(), "white");
    // The dark reference is named by an item only; the exporter loads it.
    write_reference(in(), "dark", 10);
    auto first = frame(1);
    auto second = frame(2);
    for (const auto& m : {first, second}) {
        // Both frames share one white object but carry separate, equal items for the dark one, so
        // the exporter has to recognise repetition in both forms.
        m->setWhitePtr(white);
        m->addDataElement("dark_ref", {std::make_shared<data::MeasurementRefData>(
                                          "dark", in().string(), std::int64_t{1700000000} * 1000000000)});
    }
    {
        auto exporter = cube_exporter(out());
        EXPECT_TRUE(exporter->apply(first));
        EXPECT_TRUE(exporter->apply(second));
    }
    const SessionFile file(out() / "run_007.qv3s", SessionFile::IOmode::read);
    // Two frames with two references each leave one dark and one white entry. Storing them per
    // frame would give four.
    ASSERT_EQ(file.frames(ReadType::references), 2U);
    // The index counts within the given kind, so 0 is the first dark reference here and the first
    // white one below.
    EXPECT_EQ(raw_value(file.read(0, ReadType::references, SessionFile::RefType::dark)), 10);
    EXPECT_EQ(file.read(0, ReadType::references, SessionFile::RefType::white)->getName(), "white");
    for (std::uint64_t i = 0; i < 2; ++i) {
        const auto stored = file.read(i, ReadType::stored_frames);
        // Stored once does not mean attached once: each frame keeps its own item that leads to the
        // shared white entry.
        const auto white_ref = session_ref(*stored, "white_ref");
        ASSERT_TRUE(white_ref) << i;
        EXPECT_EQ(white_ref->get_name(), "white");
    }
    // The callers' measurements are only read.
    EXPECT_EQ(first->getData().count("white_ref"), 0U);
    // The dark reference was loaded for the export and attached to a copy; the caller's frame must
    // not gain it.
    EXPECT_FALSE(first->getDarkPtr());
}

// ---- Measurements read from a session file -----------------------------------------------------------------
TEST_F(CubeSessionExport, FramesOfASessionFileKeepTheirFullNameAndCalibration)
{
    {
        auto exporter = cube_exporter(in());
        exporter->apply(frame(1));
        exporter->apply(frame(2));
    }
    const SessionFile source(in() / "run_007.qv3s", SessionFile::IOmode::read);
    {
        auto exporter = cube_exporter(out());
        for (std::uint64_t i = 0; i < 2; ++i) {
            // The frame comes back as part of "run_007", so its full name is "run_007_m1" and no
            // longer "m1". Both the info lines and the names in the new file have to use that
            // form.
            auto m = source.read(i, ReadType::stored_frames);
            m->setCalibFile(nullptr);  // read again from the source file
            EXPECT_TRUE(exporter->apply(m));
        }
    }
    EXPECT_EQ(lines_of(out() / "run_007.info"),
              (std::vector<std::string>{"OperationMode: Internal", "FPS: 29.97", "Frame #0001:  Name=run_007_m1",
                                        "Frame #0002:  Name=run_007_m2"}));
    const SessionFile copy(out() / "run_007.qv3s", SessionFile::IOmode::read);
    EXPECT_EQ(copy.read(1, ReadType::stored_frames)->getName(), "run_007_m2");
    // Both frames lost their calibration object above, so an equal calibration here was read from
    // the source session file and carried over.
    EXPECT_EQ(*copy.read_calib_file(), *test_calibration(true));
}

TEST_F(CubeSessionExport, SessionNameThatLeavesTheFolderIsRefused)
{
    FrameSpec spec;
    // The session name becomes the start of the file name: "../escape" with run 7 would give
    // escape_007.qv3s one level above the target folder, which is where the last check looks.
    spec.session = "../escape";
    EXPECT_THROW(cube_exporter(out())->apply(frame(1, spec)), common::exception_invalid_argument);
    EXPECT_FALSE(fs::exists(box_.root() / "escape_007.qv3s"));
}

}  // namespace
}  // namespace halvex::processing::testing
