// A session file while its writer is in the middle of a frame: readers and producers go on without waiting for it,
// nobody sees the frame before its bytes are written, and other chunks and the index wait until it is complete, so
// the file never holds a complete chunk after an incomplete one.
#include <halvex/data/session_file.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/session_container.hpp"
#include "test_support.hpp"
#include <halvex/test/session_file_support.hpp>

namespace halvex::data::testing::session_file_write_test {
namespace {

using detail::ChunkKind;
using ReadType = SessionFile::ReadType;
using RefType = SessionFile::RefType;

constexpr auto patience = std::chrono::minutes(1);  // only a wait for the held frame takes this long

// The chunk-write seam: holds the first frame once its header is written, until the test lets it go, and notes
// every chunk started while it is held.
struct HeldFrame {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
    bool holding = false;
    std::vector<std::string> started_meanwhile;  // kind names
};

HeldFrame& held()
{
    static HeldFrame state;
    return state;
}

void hold_first_frame(ChunkKind kind)
{
    HeldFrame& h = held();
    std::unique_lock lock(h.mutex);
    if (h.holding) {
        h.started_meanwhile.emplace_back(detail::chunk_kind_name(kind));
    }
    if (kind != ChunkKind::frame || h.reached) {
        return;
    }
    h.reached = h.holding = true;
    h.changed.notify_all();
    h.changed.wait(lock, [&] { return h.released; });
    h.holding = false;
}

class FrameBeingWritten : public ::testing::Test {
protected:
    void SetUp() override { detail::set_chunk_write_hook(hold_first_frame); }
    void TearDown() override
    {
        close();
        detail::set_chunk_write_hook(nullptr);
    }

    // Creates the file and writes frame 1, whose writer then holds it once its header is written.
    SessionFile& start(const std::filesystem::path& path)
    {
        file_ = std::make_unique<SessionFile>(path, SessionFile::IOmode::create);
        EXPECT_TRUE(file_->write(make_measurement("f1", 1)));
        EXPECT_TRUE(wait_until_held());
        return *file_;
    }
    // Lets the frame go, then closes the file.
    void close()
    {
        release();
        file_.reset();
    }

    static bool wait_until_held()
    {
        std::unique_lock lock(held().mutex);
        return held().changed.wait_for(lock, patience, [] { return held().reached; });
    }
    static void release()
    {
        {
            std::scoped_lock lock(held().mutex);
            held().released = true;
        }
        held().changed.notify_all();
    }
    static std::vector<std::string> started_meanwhile()
    {
        std::scoped_lock lock(held().mutex);
        return held().started_meanwhile;
    }

    TempDir dir_;
    std::unique_ptr<SessionFile> file_;
};

TEST_F(FrameBeingWritten, ReadersAndProducersDoNotWaitForIt)
{
    const auto path = dir_.path() / "held.qv3s";
    SessionFile& file = start(path);
    // A copy taken now is the file as a crash would leave it: the frame's header is there, its payload is not.
    const auto crashed = dir_.path() / "crashed.qv3s";
    write_bytes(crashed, read_bytes(path));

    auto others = std::async(std::launch::async, [&] {
        EXPECT_EQ(file.frames(ReadType::all_frames), 0U) << "a frame whose bytes are being written is listed";
        EXPECT_EQ(file.read(0, ReadType::stored_frames), nullptr);
        EXPECT_EQ(file.get_hash().size(), 32U);
        EXPECT_TRUE(file.write(make_measurement("f2", 2)));
        EXPECT_EQ(file.get_dropped(), 0U);
        file.set_thumbnail(test_thumbnail());
        const SessionFile reader(crashed, SessionFile::IOmode::read);
        EXPECT_EQ(reader.frames(ReadType::all_frames), 0U);
        EXPECT_EQ(reader.get_hash(), file.get_hash());
    });
    const bool went_on = others.wait_for(patience) == std::future_status::ready;
    release();
    others.get();
    EXPECT_TRUE(went_on) << "a reader or producer waited for the frame being written";

    file.flush();
    EXPECT_EQ(file.frames(ReadType::stored_frames), 2U);
    EXPECT_EQ(file.read(0, ReadType::stored_frames)->getName(), "f1");
}

TEST_F(FrameBeingWritten, OtherChunksAndTheIndexComeAfterIt)
{
    const auto path = dir_.path() / "queued.qv3s";
    SessionFile& file = start(path);
    std::latch started(4);
    {
        std::vector<std::jthread> writers;
        writers.emplace_back([&] {
            started.count_down();
            file.write(SessionFileHeader{OperatingMode::External, 5.0});
        });
        writers.emplace_back([&] {
            started.count_down();
            file.save_ref(make_measurement("dark", 0), RefType::dark);
        });
        writers.emplace_back([&] {
            started.count_down();
            EXPECT_TRUE(file.write(make_measurement("f3", 3, test_calibration())));  // brings the calibration
        });
        writers.emplace_back([&] {
            started.count_down();
            file.flush();
        });
        started.wait();
        release();
    }
    close();
    EXPECT_EQ(started_meanwhile(), std::vector<std::string>{}) << "chunks were written after an incomplete one";
    const SessionFile reread(path, SessionFile::IOmode::read);
    EXPECT_EQ(reread.get_header(), (SessionFileHeader{OperatingMode::External, 5.0}));
    EXPECT_EQ(reread.read(0, ReadType::references, RefType::dark)->getName(), "dark");
    EXPECT_EQ(reread.read_calib_file()->unique_id, "unit-7");
    ASSERT_EQ(reread.frames(ReadType::all_frames), 3U);
    EXPECT_EQ(reread.read(0, ReadType::all_frames)->getName(), "f1");
    EXPECT_EQ(reread.read(1, ReadType::all_frames), nullptr);
    EXPECT_EQ(reread.read(2, ReadType::all_frames)->getName(), "f3");
}

}  // namespace
}  // namespace halvex::data::testing::session_file_write_test
