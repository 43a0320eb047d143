// The frame buffer between a driver's thread and the acquisition: fill reports, overflow, extraction by id and by
// age, dropping old frames, profile points and the search by capture time.
#include <halvex/data/tools/chrono_frame_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/literals.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/data/types/string_data.hpp>

#include "frame_buffer_support.hpp"

namespace {
using namespace frame_buffer_test;

// Exercises the buffer through its public calls: frames go in with an id and a capture time, and
// come out by id, by age or not at all. An empty map stands for a lost frame; it takes up a place
// until an extraction or a drop removes it. extract(0) prefers an entry whose id is 0 and
// otherwise takes the oldest frame, while find answers with an id and a deviation in milliseconds,
// or {-1, 0}. Reports are read from a log_book record, which has to be started before the calls
// that log; texts_at picks one level from it and keeps the order, so front() and back() are the
// first and last report.
std::vector<std::string> texts_at(const log_book::shared& book, int level)
{
    std::vector<std::string> texts;
    for (const auto& [record_level, text] : book.records) {
        if (record_level == level) {
            texts.push_back(text);
        }
    }
    return texts;
}

// What `extract` reports for a buffer of `capacity` holding `entries` frames.
struct FillRow {
    const char* name;
    std::uint32_t capacity;
    // Must not exceed `capacity`: an overflow would drop frames and the count at the end of the
    // test would no longer match.
    std::uint64_t entries;
    const char* report;  // "" none, "nearly" or "full"
};

class FrameBufferFill : public ::testing::TestWithParam<FillRow> {};

TEST_P(FrameBufferFill, IsReportedOnEveryExtract)
{
    const auto book = log_book::record();
    buffer frames("cam0", GetParam().capacity);
    // Ids run from 1 and stay far below 999, so the extraction that follows finds nothing and
    // removes nothing.
    for (std::uint64_t id = 1; id <= GetParam().entries; ++id) {
        frames.insert(id, at_ms(static_cast<std::int64_t>(id)), frame(id));
    }
    EXPECT_FALSE(frames.extract(999).has_value());  // absent: reported all the same
    const std::string report = GetParam().report;
    // Whole lists are compared, so one extract must give exactly one report, and a full buffer
    // must not be called nearly full as well.
    EXPECT_EQ(texts_at(*book, 1), report == "full" ? std::vector<std::string>{"Read buffer full on device cam0."}
                                                   : std::vector<std::string>{});
    EXPECT_EQ(texts_at(*book, 2), report == "nearly"
                                      ? std::vector<std::string>{"Read buffer nearly full on device cam0."}
                                      : std::vector<std::string>{});
    EXPECT_EQ(frames.availableFrames(), GetParam().entries);
}

// The rows sit on both sides of each threshold. With ten places the nearly full report starts at 7
// frames, with eight at 6 and with three already at 1; a buffer of one or two places gives it even
// when empty.
INSTANTIATE_TEST_SUITE_P(Capacities, FrameBufferFill,
                         ::testing::Values(FillRow{"c10_n6", 10, 6, ""}, FillRow{"c10_n7", 10, 7, "nearly"},
                                           FillRow{"c10_n9", 10, 9, "nearly"}, FillRow{"c10_n10", 10, 10, "full"},
                                           FillRow{"c8_n5", 8, 5, ""}, FillRow{"c8_n6", 8, 6, "nearly"},
                                           FillRow{"c3_n0", 3, 0, ""}, FillRow{"c3_n1", 3, 1, "nearly"},
                                           FillRow{"c3_n3", 3, 3, "full"}, FillRow{"c2_n0", 2, 0, "nearly"},
                                           FillRow{"c2_n2", 2, 2, "full"}, FillRow{"c1_n0", 1, 0, "nearly"},
                                           FillRow{"c1_n1", 1, 1, "full"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Three frames into a buffer of two: which one the overflow drops.
struct OverflowRow {
    const char* name;
    std::int64_t times_ms[3];  // capture times of ids 1, 2, 3, inserted in that order
    // An id, counted from 1, so its capture time is found at index dropped - 1.
    std::uint64_t dropped;
};

class FrameBufferOverflow : public ::testing::TestWithParam<OverflowRow> {};

TEST_P(FrameBufferOverflow, DropsTheEarliestCapture)
{
    const auto book = log_book::record();
    buffer frames("cam0", 2);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        frames.insert(id, at_ms(GetParam().times_ms[id - 1]), frame(id));
    }
    // Checked before the loop below, because each successful extract removes its frame.
    EXPECT_EQ(frames.availableFrames(), 2u);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        EXPECT_EQ(frames.extract(id).has_value(), id != GetParam().dropped) << id;
    }
    const std::string expected = "Datalist overflow -> Dropping oldest buffer! " +
                                 buffer::timetableEntryToString(GetParam().dropped,
                                                                at_ms(GetParam().times_ms[GetParam().dropped - 1]));
    // The overflow happens during the inserts, so its report comes first; anything the extracts
    // log at this level follows it.
    EXPECT_EQ(texts_at(*book, 4).front(), expected);
}

// In the first row the third insert overflows the two places and id 2, captured at 5 ms, goes
// although id 1 was inserted earlier. In the last row the new frame is itself the earliest, at 1
// ms, and is dropped at once.
INSTANTIATE_TEST_SUITE_P(Cases, FrameBufferOverflow,
                         ::testing::Values(OverflowRow{"earliest_time", {10, 5, 20}, 2},
                                           OverflowRow{"tie_drops_the_lower_id", {5, 5, 10}, 1},
                                           OverflowRow{"the_frame_just_inserted", {10, 20, 1}, 3}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FrameBuffer, TimetableEntryText)
{
    // The milliseconds are padded to three digits: 7 becomes .007.
    EXPECT_EQ(buffer::timetableEntryToString(42, at_ms(7)), "ID: 42 at: 2023-11-14 22:13:20.007 UTC");
}

TEST(FrameBuffer, AnIdInsertedTwiceKeepsTheNewerFrameAndTime)
{
    buffer frames("cam0", 10);
    frames.insert(5, at_ms(1), {{"raw", std::make_shared<halvex::data::StringData>("old")}});
    frames.insert(5, at_ms(9), {{"raw", std::make_shared<halvex::data::StringData>("new")}});
    EXPECT_EQ(frames.availableFrames(), 1u);
    // An entry exactly at the limit stays. Had the first time of 1 ms survived, id 5 would be
    // dropped here and the extract below would find nothing.
    frames.dropOlderThan(at_ms(9));  // the newer time counts
    const auto taken = frames.extract(5);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(std::dynamic_pointer_cast<halvex::data::StringData>(taken->at("raw"))->get_string(), "new");
}

TEST(FrameBuffer, LostEntryExtractedByIdIsRemovedWithoutAFrame)
{
    const auto book = log_book::record();
    buffer frames("cam0", 10);
    // The empty map makes this a lost frame: the id is known but there is no data to hand out.
    frames.insert(4, at_ms(4), {});
    EXPECT_FALSE(frames.extract(4).has_value());
    EXPECT_EQ(frames.availableFrames(), 0u);
    EXPECT_EQ(texts_at(*book, 4).back(), "cam0: Frame ID 4 empty / lost. Remove entry.");
}

TEST(FrameBuffer, ExtractByAgeTakesTheOldestFrameAndKeepsNewerOnes)
{
    buffer frames("cam0", 10);
    EXPECT_FALSE(frames.extract(0).has_value());  // empty
    frames.insert(3, at_ms(3), frame(3));
    frames.insert(4, at_ms(4), {});
    frames.insert(5, at_ms(5), frame(5));
    // No entry has the id 0 here, so 0 asks for the oldest frame.
    auto first = frames.extract(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(id_of(*first), 3u);
    // The lost entry 4 still counts, together with frame 5.
    EXPECT_EQ(frames.availableFrames(), 2u);
    auto second = frames.extract(0);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(id_of(*second), 5u);
    EXPECT_EQ(frames.availableFrames(), 0u);  // the lost 4 went with it
}

TEST(FrameBuffer, ExtractByAgeWithOnlyLostEntriesEmptiesTheBuffer)
{
    buffer frames("cam0", 10);
    frames.insert(1, at_ms(1), {});
    frames.insert(2, at_ms(2), {});
    // The search by age goes past each lost entry and removes it, so it ends with nothing to
    // return and an empty buffer.
    EXPECT_FALSE(frames.extract(0).has_value());
    EXPECT_EQ(frames.availableFrames(), 0u);
}

TEST(FrameBuffer, AnEntryWithIdZeroIsTakenById)
{
    buffer frames("cam0", 10);
    frames.insert(7, at_ms(1), frame(7));
    // Captured later than frame 7, so a choice by age would return 7; getting 0 shows that the id
    // is looked up first.
    frames.insert(0, at_ms(2), frame(0));
    const auto taken = frames.extract(0);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(id_of(*taken), 0u);
    EXPECT_EQ(frames.availableFrames(), 1u);
}

TEST(FrameBuffer, DropOlderThanKeepsAnEntryAtTheLimit)
{
    buffer frames("cam0", 10);
    frames.insert(1, at_ms(9), frame(1));
    frames.insert(2, at_ms(10), frame(2));
    frames.insert(3, at_ms(11), frame(3));
    // The limit itself is kept: 9 ms is dropped, while 10 ms and 11 ms stay.
    frames.dropOlderThan(at_ms(10));
    EXPECT_FALSE(frames.extract(1).has_value());
    EXPECT_TRUE(frames.extract(2).has_value());
    EXPECT_TRUE(frames.extract(3).has_value());
    // The extracts above emptied the buffer, so clear() needs a new entry to have something to
    // remove.
    frames.insert(4, at_ms(1), frame(4));
    frames.clear();
    EXPECT_EQ(frames.availableFrames(), 0u);
}

TEST(FrameBuffer, FramesAreMovedNotCopied)
{
    buffer frames("cam0", 10);
    auto map = frame(1);
    // A raw pointer remembers the object without adding to its use count, which is checked below.
    const auto* item = map.at("raw").get();
    frames.insert(1, at_ms(1), std::move(map));
    const auto taken = frames.extract(1);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->at("raw").get(), item);
    // One owner means that the buffer kept no reference of its own after handing the frame out.
    EXPECT_EQ(taken->at("raw").use_count(), 1);
}

TEST(FrameBuffer, ProfilePointsOnlyWhenTheMapHoldsAProfile)
{
    buffer frames("cam0", 10);
    auto profiled = frame(1);
    // The test keeps its own pointer, so it can read the steps that the buffer adds to the same
    // object.
    auto profile = std::make_shared<halvex::data::ProfileData>("frame");
    profiled[halvex::common::literals::profiling_data_key] = profile;
    frames.insert(1, at_ms(1), std::move(profiled));
    auto other = frame(2);
    // The key is right but the type is not, so the buffer has to check the object's type before
    // adding steps.
    other[halvex::common::literals::profiling_data_key] = std::make_shared<halvex::data::StringData>("not a profile");
    frames.insert(2, at_ms(2), std::move(other));

    ASSERT_TRUE(frames.extract(1).has_value());
    const auto steps = profile->steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].first, "enter_FramebufferRaw");
    EXPECT_EQ(steps[1].first, "leave_FramebufferRaw");
    // Equal times are allowed, since both steps may fall into one tick of the clock.
    EXPECT_LE(steps[0].second, steps[1].second);
    const auto plain = frames.extract(2);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size(), 2u);  // nothing added
}

// The search by capture time. Frames are placed relative to a target in the future, so deadlines lie ahead.
struct FindRow {
    const char* name;
    std::vector<std::pair<std::uint64_t, double>> frames;  // (id, capture time minus target in ms)
    std::uint32_t tolerance_ms;
    std::int64_t deadline_ms;  // from now; negative: already past
    // The id and the deviation, which is target minus capture time in whole milliseconds: a frame
    // 10 ms after the target gives -10. {-1, 0} means no match.
    buffer::match expected;
    // When false, the time that the search took is not checked.
    bool waits_until_deadline;
};

class FrameBufferFind : public ::testing::TestWithParam<FindRow> {};

TEST_P(FrameBufferFind, FindsTheClosestFrameOrGivesUp)
{
    buffer frames("cam0", 10);
    const auto target = at_ms(0);
    for (const auto& [id, offset_ms] : GetParam().frames) {
        // Going through microseconds keeps the fraction: -2.5 ms becomes -2500, where a cast to
        // whole milliseconds would lose the half.
        frames.insert(id, target + std::chrono::microseconds(static_cast<std::int64_t>(offset_ms * 1000)), frame(id));
    }
    const auto started = std::chrono::system_clock::now();
    const auto deadline = std::chrono::time_point_cast<std::chrono::nanoseconds>(started) +
                          std::chrono::milliseconds(GetParam().deadline_ms);
    EXPECT_EQ(frames.find(target, deadline, GetParam().tolerance_ms).get(), GetParam().expected);
    if (GetParam().waits_until_deadline) {
        EXPECT_GE(std::chrono::system_clock::now(), deadline);
    }
}

// A deviation must be smaller than the tolerance, so 10 ms fails a tolerance of 10, and a
// tolerance of 0 rejects even an exact hit. While no frame lies after the target, a better one may
// still come and the search waits. A deadline already past gives no match, even for a frame
// exactly at the target. A deviation of 2.5 ms is reported as 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameBufferFind,
    ::testing::Values(FindRow{"equal_magnitude_higher_id_wins", {{1, -10}, {2, 10}}, 20, 10'000, {2, -10}, false},
                      FindRow{"frame_after_target_gives_up_at_once", {{1, -10}, {2, 10}}, 10, 10'000, {-1, 0}, false},
                      FindRow{"all_before_target_waits_until_deadline", {{1, -500}}, 10, 50, {-1, 0}, true},
                      FindRow{"empty_buffer_waits_until_deadline", {}, 10, 50, {-1, 0}, true},
                      FindRow{"deadline_past", {{1, 0}}, 10, -1000, {-1, 0}, false},
                      FindRow{"tolerance_zero_matches_nothing", {{1, 0}}, 0, 50, {-1, 0}, true},
                      FindRow{"half_millisecond_rounds_away_from_zero", {{1, -2.5}}, 5, 10'000, {1, 3}, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FrameBuffer, FindSeesAFrameInsertedWhileItWaits)
{
    buffer frames("cam0", 10);
    const auto target = at_ms(0);
    // 500 ms from the target is far outside the tolerance of 10, so this frame cannot end the
    // search.
    frames.insert(1, at_ms(-500), frame(1));
    const auto deadline = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                          std::chrono::seconds(30);
    auto search = frames.find(target, deadline, 10);
    // Declared after the buffer, so the thread is joined before the buffer is destroyed. Frame 2
    // lies 1 ms before the target and gives {2, 1}, whether it arrives before or during the wait.
    std::jthread driver([&] { frames.insert(2, at_ms(-1), frame(2)); });
    EXPECT_EQ(search.get(), (buffer::match{2, 1}));
}
}  // namespace
