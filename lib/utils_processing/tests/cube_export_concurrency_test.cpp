// The cube exporter under real threads: exports from several threads into one session file, destruction while the
// queue is full, and many session files closing at once.
#include <halvex/processing/cube_exporter.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cube_export_fixtures.hpp"

namespace halvex::processing::testing {
namespace {

namespace fs = std::filesystem;
using ReadType = SessionFile::ReadType;

TEST(CubeExportConcurrency, FourThreadsWriteOneSessionFileInSequenceOrder)
{
    sandbox box;
    const fs::path out = box.root() / "out";
    constexpr std::uint32_t per_thread = 25;
    {
        auto exporter = cube_exporter(out, CubeArgs{.info_file = false});
        // The first frame opens the file; a number below it would start another.
        EXPECT_TRUE(exporter->apply(recorded_frame(box.root() / "in", "m0", FrameSpec{.sequence = 0})));
        std::vector<std::jthread> threads;
        for (std::uint32_t t = 0; t < 4; ++t) {
            threads.emplace_back([&exporter, &box, t] {
                for (std::uint32_t i = 0; i < per_thread; ++i) {
                    const std::uint32_t seq = 1 + i * 4 + t;  // the threads interleave their numbers
                    auto m = recorded_frame(box.root() / "in", "m" + std::to_string(seq), FrameSpec{.sequence = seq});
                    EXPECT_TRUE(exporter->apply(m));
                }
            });
        }
    }
    EXPECT_EQ(session_files_in(out), std::vector<std::string>{"run_007.qv3s"});
    std::vector<std::uint32_t> expected;
    for (std::uint32_t seq = 0; seq <= 4 * per_thread; ++seq) {
        expected.push_back(seq);
    }
    EXPECT_EQ(stored_sequence(SessionFile(out / "run_007.qv3s", SessionFile::IOmode::read)), expected);
}

TEST(CubeExportConcurrency, DestructionStoresWhatAFullQueueHolds)
{
    sandbox box;
    const fs::path out = box.root() / "out";
    constexpr std::uint32_t frames = 60;
    {
        // The writer waits at the hard limit, so the queue is full most of the time.
        auto exporter = cube_exporter(out, CubeArgs{.soft_limit = 1, .hard_limit = 2});
        for (std::uint32_t seq = 1; seq <= frames; ++seq) {
            EXPECT_TRUE(exporter->apply(recorded_frame(box.root(), "m", FrameSpec{.sequence = seq})));
        }
    }
    const SessionFile file(out / "run_007.qv3s", SessionFile::IOmode::read);
    EXPECT_EQ(file.frames(ReadType::stored_frames), frames);
    EXPECT_EQ(lines_of(out / "run_007.info").size(), 2 + frames);
}

TEST(CubeExportConcurrency, ManyFilesCloseAtOnce)
{
    sandbox box;
    const fs::path out = box.root() / "out";
    constexpr std::uint32_t runs = 12;
    constexpr std::uint32_t frames_per_run = 8;
    {
        auto exporter = cube_exporter(out);
        for (std::uint32_t video = 1; video <= runs; ++video) {
            for (std::uint32_t seq = 1; seq <= frames_per_run; ++seq) {
                auto m = recorded_frame(box.root(), "m", FrameSpec{.video = video, .sequence = seq});
                EXPECT_TRUE(exporter->apply(m));
            }
        }
    }
    ASSERT_EQ(session_files_in(out).size(), runs);
    for (const auto& name : session_files_in(out)) {
        const SessionFile file(out / name, SessionFile::IOmode::read);
        EXPECT_EQ(file.frames(ReadType::stored_frames), frames_per_run) << name;
        EXPECT_TRUE(file.has_calib_saved()) << name;
    }
}

}  // namespace
}  // namespace halvex::processing::testing
