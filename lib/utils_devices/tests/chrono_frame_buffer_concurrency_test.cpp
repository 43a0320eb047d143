// One buffer shared by a driver thread inserting at about 1 kHz, an acquisition thread extracting by id and by age,
// and a third thread searching and dropping old frames: every frame is taken once or dropped by the overflow.
#include <halvex/data/tools/chrono_frame_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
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
    {
        std::jthread driver([&] {
            for (std::uint64_t id = 1; id <= frame_count; ++id) {
                frames.insert(id, at_ms(static_cast<std::int64_t>(id)), frame(id));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the camera's pace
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
