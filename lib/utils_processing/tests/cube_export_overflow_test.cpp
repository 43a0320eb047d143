// The split limit of session files, read from the settings store: a program of its own builds the store from a
// folder holding "sequence_number_overflow" 2.
#include <halvex/processing/cube_exporter.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cube_export_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

namespace fs = std::filesystem;

// With a limit of 2, the file opened by frame 1 has room for 1 and 2. Frame 4 no longer fits and
// opens run_007+01, which then takes 4 and 5.
TEST(CubeExportOverflow, SessionFileSpansAtMostTheLimitOfSequenceNumbers)
{
    sandbox box(std::nullopt, "<property id=\"sequence_number_overflow\" value=\"2\"/>");
    const fs::path out = box.root() / "out";
    test::scoped_recording_sink log;
    {
        // The exporter lives in its own scope, so it is destroyed before the files are opened for
        // reading and the checks need no explicit flush.
        auto exporter = cube_exporter(out);
        // 3 is skipped: listed as dropped in the file it would have belonged to, not again in the next one.
        for (std::uint32_t seq : {1U, 2U, 4U, 5U}) {
            auto m = recorded_frame(box.root(), "m" + std::to_string(seq), FrameSpec{.sequence = seq});
            EXPECT_TRUE(exporter->apply(m));
        }
    }
    // Plain string order puts '+' before '.', so the split file is listed ahead of the first one.
    EXPECT_EQ(session_files_in(out), (std::vector<std::string>{"run_007+01.qv3s", "run_007.qv3s"}));
    EXPECT_EQ(stored_sequence(SessionFile(out / "run_007.qv3s", SessionFile::IOmode::read)),
              (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(stored_sequence(SessionFile(out / "run_007+01.qv3s", SessionFile::IOmode::read)),
              (std::vector<std::uint32_t>{4, 5}));
    EXPECT_EQ(lines_of(out / "run_007.info"),
              (std::vector<std::string>{"OperationMode: Internal", "FPS: 29.97", "Frame #0001:  Name=m1",
                                        "Frame #0002:  Name=m2", "Frame #0003:  dropped"}));
    EXPECT_EQ(lines_of(out / "run_007+01.info"),
              (std::vector<std::string>{"OperationMode: Internal", "FPS: 29.97", "Frame #0004:  Name=m4",
                                        "Frame #0005:  Name=m5"}));
    // Two files but one message: opening the first file of the run is not a split and is not
    // reported as one.
    EXPECT_EQ(count_of(log.texts(), "Starting new session file to limit filesize"), 1U);
}

// Zero is an ordinary first sequence number. The span is counted from it, so 0 and 1 share a file
// and 2 opens the next; treating zero as "no file yet" would move the boundary.
TEST(CubeExportOverflow, RunStartingAtZeroSplitsIntoANewFile)
{
    sandbox box(std::nullopt, "<property id=\"sequence_number_overflow\" value=\"2\"/>");
    const fs::path out = box.root() / "out";
    {
        auto exporter = cube_exporter(out);
        for (std::uint32_t seq : {0U, 1U, 2U, 3U}) {
            EXPECT_TRUE(exporter->apply(recorded_frame(box.root(), "m", FrameSpec{.sequence = seq})));
        }
    }
    EXPECT_EQ(stored_sequence(SessionFile(out / "run_007.qv3s", SessionFile::IOmode::read)),
              (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(stored_sequence(SessionFile(out / "run_007+01.qv3s", SessionFile::IOmode::read)),
              (std::vector<std::uint32_t>{2, 3}));
}

TEST(CubeExportOverflow, ThumbnailOfAFrameBeyondTheOpenFileIsSkipped)
{
    sandbox box(std::nullopt, "<property id=\"sequence_number_overflow\" value=\"2\"/>");
    const fs::path out = box.root() / "out";
    {
        auto exporter = cube_exporter(out);
        EXPECT_TRUE(exporter->apply(recorded_frame(box.root(), "m", FrameSpec{.sequence = 1})));
        // Frame 3 belongs to the same run and has both a cube and a preview, so its sequence
        // number alone rules it out: the file opened at 1 ends at 2.
        auto later = recorded_frame(box.root(), "m", FrameSpec{.sequence = 3});
        add_cube(*later);
        add_preview(*later, cv::Scalar(255, 0, 0));
        // The sink starts after the export, so the count covers the thumbnail offer alone.
        test::scoped_recording_sink log;
        exporter->notify_thumbnail(later);
        EXPECT_EQ(count_of(log.texts(), "Skipping thumbnail setting, measurement and session don't match!"), 1U);
    }
    // The exported frame had no cube and so set no thumbnail itself; anything found here would
    // come from the refused offer.
    EXPECT_TRUE(SessionFile(out / "run_007.qv3s", SessionFile::IOmode::read).get_thumbnail().empty());
}

}  // namespace
}  // namespace halvex::processing::testing
