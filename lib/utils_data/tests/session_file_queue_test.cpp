// Frames written to a session file out of order, late, missing or from several producer threads: the slot list is
// in sequence-number order, every stored frame appears once, and a number is a dropped slot only when its frame
// never reached the file. Also several readers sharing one file.
#include <halvex/data/session_file.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include <halvex/test/session_file_support.hpp>

namespace halvex::data::testing {
namespace {

using ReadType = SessionFile::ReadType;
using RefType = SessionFile::RefType;

// The slots of list 0: the frame's name, or "-" for a dropped slot.
std::vector<std::string> slot_names(const SessionFile& file)
{
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < file.frames(ReadType::all_frames); ++i) {
        const auto m = file.read(i, ReadType::all_frames);
        names.push_back(m ? m->getName() : "-");
    }
    return names;
}

std::vector<std::string> slot_names(const std::filesystem::path& path)
{
    return slot_names(SessionFile(path, SessionFile::IOmode::read));
}

void write_frames(SessionFile& file, std::initializer_list<std::uint32_t> numbers)
{
    for (std::uint32_t seq : numbers) {
        ASSERT_TRUE(file.write(make_measurement(frame_name(seq), seq)));
    }
}

using Names = std::vector<std::string>;

TEST(SessionFileOrder, OutOfOrderArrivalsAreListedInSequence)
{
    TempDir dir;
    const auto path = dir.path() / "order.qv3s";
    {
        SessionFile file(path, SessionFile::IOmode::create);
        write_frames(file, {1, 5, 3, 4, 2});
    }
    EXPECT_EQ(slot_names(path), (Names{"f1", "f2", "f3", "f4", "f5"}));
}

TEST(SessionFileOrder, MissingNumbersBecomeDroppedSlots)
{
    TempDir dir;
    const auto path = dir.path() / "gaps.qv3s";
    {
        SessionFile file(path, SessionFile::IOmode::create);
        write_frames(file, {1, 2, 4, 8});
        EXPECT_EQ(file.get_dropped(), 0U);  // nothing was refused or lost: the numbers never came
    }
    EXPECT_EQ(slot_names(path), (Names{"f1", "f2", "-", "f4", "-", "-", "-", "f8"}));
}

TEST(SessionFileOrder, LateFrameAfterAFlushFillsItsSlot)
{
    TempDir dir;
    const auto path = dir.path() / "late.qv3s";
    {
        SessionFile file(path, SessionFile::IOmode::create);
        write_frames(file, {1, 2, 5});
        file.flush();
        EXPECT_EQ(slot_names(path), (Names{"f1", "f2", "-", "-", "f5"}));
        write_frames(file, {3});
        file.flush();
        EXPECT_EQ(slot_names(path), (Names{"f1", "f2", "f3", "-", "f5"}));
        EXPECT_EQ(slot_names(file), (Names{"f1", "f2", "f3", "-", "f5"}));
    }
    SessionFile file(path, SessionFile::IOmode::read);
    EXPECT_EQ(slot_names(file), (Names{"f1", "f2", "f3", "-", "f5"}));
    EXPECT_EQ(file.frames(ReadType::stored_frames), 4U);
    EXPECT_EQ(file.read(2, ReadType::stored_frames)->getName(), "f3");
}

// Producers whose frames arrive up to the hard limit out of order: each producer writes its numbers in blocks of
// the hard limit, each block backwards, so the writer sees frames far behind the soft limit.
class SessionFileProducers : public ::testing::TestWithParam<int> {};

TEST_P(SessionFileProducers, StoreEveryFrameOnceWithoutDroppedSlots)
{
    constexpr std::uint32_t hard_limit = 8;
    constexpr std::uint32_t frames = 96;
    const int producers = GetParam();
    TempDir dir;
    const auto path = dir.path() / "producers.qv3s";
    {
        SessionFile file(path, SessionFile::IOmode::create,
                         SessionFile::session_file_settings_t{true, 2, hard_limit, std::chrono::milliseconds(0)});
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                for (std::uint32_t block = 0; block < frames; block += hard_limit) {
                    for (std::uint32_t i = hard_limit; i-- > 0;) {
                        const std::uint32_t seq = 1 + block + i;
                        if (static_cast<int>(seq % static_cast<std::uint32_t>(producers)) == p) {
                            EXPECT_TRUE(file.write(make_measurement(frame_name(seq), seq)));
                        }
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(file.get_dropped(), 0U);
    }
    SessionFile file(path, SessionFile::IOmode::read);
    ASSERT_EQ(file.frames(ReadType::all_frames), frames);
    ASSERT_EQ(file.frames(ReadType::stored_frames), frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto m = file.read(i, ReadType::all_frames);
        ASSERT_NE(m, nullptr) << "slot " << i;
        EXPECT_EQ(m->getName(), frame_name(i + 1));
        EXPECT_EQ(first_pixel(*m), (i + 1) * 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, SessionFileProducers, ::testing::Values(1, 2, 4),
                         [](const auto& row) { return std::to_string(row.param) + "_producers"; });

TEST(SessionFileOrder, RefusedFrameIsCountedAndIsOneDroppedSlot)
{
    TempDir dir;
    const auto path = dir.path() / "refused.qv3s";
    std::uint64_t refused = 0;
    {
        // A queue of one that refuses when full: with frames written faster than they are encoded, some are
        // refused; each becomes exactly one dropped slot.
        SessionFile file(path, SessionFile::IOmode::create,
                         SessionFile::session_file_settings_t{false, 1, 1, std::chrono::milliseconds(0)});
        for (std::uint32_t seq = 1; seq <= 40; ++seq) {
            if (!file.write(make_measurement(frame_name(seq), seq))) {
                ++refused;
            }
        }
        EXPECT_EQ(file.get_dropped(), refused);
    }
    SessionFile file(path, SessionFile::IOmode::read);
    EXPECT_EQ(file.frames(ReadType::all_frames), 40U);
    EXPECT_EQ(file.frames(ReadType::stored_frames), 40U - refused);
}

TEST(SessionFile, ConcurrentWritesAreStoredInSequenceOrderWithoutLoss)
{
    TempDir dir;
    const auto path = dir.path() / "ordered.qv3s";
    constexpr std::uint32_t producers = 4;
    constexpr std::uint32_t per_producer = 40;
    constexpr std::uint32_t total = 1 + producers * per_producer;
    {
        SessionFile file(path, SessionFile::IOmode::create);
        // Room for everything: the writer never has to skip a number it still waits for.
        file.set_queue_performance(true, total, total, std::chrono::milliseconds(0));
        ASSERT_TRUE(file.write(make_measurement("f0", 0)));
        std::vector<std::jthread> threads;
        for (std::uint32_t p = 0; p < producers; ++p) {
            threads.emplace_back([&file, p] {
                for (std::uint32_t i = 0; i < per_producer; ++i) {
                    const std::uint32_t seq = 1 + p + i * producers;
                    EXPECT_TRUE(file.write(make_measurement(frame_name(seq), seq)));
                }
            });
        }
    }
    SessionFile file(path, SessionFile::IOmode::read);
    ASSERT_EQ(file.frames(ReadType::all_frames), total);
    ASSERT_EQ(file.frames(ReadType::stored_frames), total);
    for (std::uint32_t i = 0; i < total; ++i) {
        const auto m = file.read(i, ReadType::all_frames, RefType::any);
        ASSERT_NE(m, nullptr) << i;
        EXPECT_EQ(m->get_sequenceNo(), i);
        EXPECT_EQ(first_pixel(*m), static_cast<std::uint16_t>(i * 100));
    }
}

TEST(SessionFile, ConcurrentReadersShareOneFile)
{
    TempDir dir;
    const auto path = dir.path() / "shared.qv3s";
    write_canonical_session(path, test_thumbnail());
    const SessionFile file(path, SessionFile::IOmode::read);
    std::vector<std::jthread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&file] {
            for (std::uint64_t i = 0; i < 8; ++i) {
                EXPECT_NE(file.read(i, ReadType::stored_frames, RefType::any), nullptr);
                EXPECT_NE(file.read(i % 3, ReadType::references, RefType::any), nullptr);
                EXPECT_EQ(file.get_hash().size(), 32U);
            }
        });
    }
}

}  // namespace
}  // namespace halvex::data::testing
