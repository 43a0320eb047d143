// One buffer shared by a driver thread inserting frames, an acquisition thread extracting by id and by age, and a
// third thread searching and dropping old frames: every frame is taken once or dropped by the overflow. The driver
// inserts the first half of its frames at the acquisition's pace (never more than half the buffer ahead), the second
// half as fast as it can, so that the overflow also meets the other two threads.
#include <halvex/data/tools/chrono_frame_buffer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "frame_buffer_support.hpp"

namespace {
using namespace frame_buffer_test;

TEST(FrameBufferConcurrency, NothingIsLostButByOverflow)
{
    constexpr std::uint64_t frame_count = 400;
    const auto book = log_book::record();
    buffer frames("cam0", 10);
    std::atomic<bool> inserting{true};
    std::set<std::uint64_t> taken;  // written by the acquisition thread only, read after it ended
    std::mutex pace_mutex;          // orders a take's report after the driver's look at the buffer
    std::condition_variable took;   // the acquisition took a frame
    {
        std::jthread driver([&] {
            for (std::uint64_t id = 1; id <= frame_count; ++id) {
                if (id <= frame_count / 2) {
                    std::unique_lock lock(pace_mutex);
                    took.wait_for(lock, std::chrono::seconds(20), [&] { return frames.availableFrames() < 5; });
                }
                frames.insert(id, at_ms(static_cast<std::int64_t>(id)), frame(id));
            }
            inserting = false;
        });
        std::jthread acquisition([&] {
            std::uint64_t next = 1;
            const auto take = [&](std::optional<halvex::mods::frame_data_map> map) {
                if (map) {
                    const auto id = id_of(*map);
                    EXPECT_TRUE(taken.insert(id).second) << "frame " << id << " taken twice";
                    next = id + 1;
                    {
                        std::scoped_lock lock(pace_mutex);
                    }
                    took.notify_all();
                }
            };
            while (inserting || frames.availableFrames() > 0) {
                take(frames.extract(next));
                take(frames.extract(0));
            }
        });
        std::jthread search([&] {
            std::uint64_t probe = 1;
            while (inserting) {
                const auto deadline = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now()) +
                                      std::chrono::milliseconds(2);
                const auto [id, deviation] = frames.find(at_ms(static_cast<std::int64_t>(probe)), deadline, 1).get();
                EXPECT_TRUE(id == -1 || deviation == 0);
                frames.dropOlderThan(at_ms(0));  // before every frame: drops nothing
                probe = probe % frame_count + 1;
            }
        });
    }
    std::uint64_t overflows = 0;
    for (const auto& [level, text] : book->records) {
        overflows += text.starts_with("Datalist overflow") ? 1 : 0;
    }
    EXPECT_EQ(taken.size() + overflows, frame_count);
    EXPECT_EQ(frames.availableFrames(), 0u);
}
}  // namespace
