// The replay's threads under load: single captures, continuous runs started and stopped, queue readers and
// setters from several threads at once, and shutdown while its threads wait.
#include <halvex/acquisition/session_acquisition_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>

#include "measurement_numbering.hpp"
#include "replay_support.hpp"

namespace replay_test {
namespace {

using halvex::acquisition::SessionAcquisitionContextTestAccess;
using update_status = halvex::common::relayed_types::update_status;

TEST_F(ReplayTest, SingleAndContinuousCapturesShareTheFrames)
{
    const auto context = replay_of(recording_);
    context->set_fps(2000.0);
    std::atomic<bool> stop{false};
    std::vector<std::shared_ptr<Measurement>> single[3];
    std::vector<std::shared_ptr<Measurement>> queued;
    std::vector<std::thread> threads;
    for (auto& taken : single) {
        threads.emplace_back([&context, &taken] {
            for (int i = 0; i < 40; ++i) {
                taken.push_back(context->capture(i % 2 == 0).get());
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            if (auto next = context->get_next_measurement(std::chrono::milliseconds(5))) {
                queued.push_back(*next);
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            context->continuous(true);
            context->set_fps(1000.0 + i);
            context->set_pixel_format("cam", "Mono" + std::to_string(i));
            context->get_session_info();
            const auto stopped = context->continuous(false);
            EXPECT_EQ(stopped.get(), update_status::done);
        }
    });
    for (std::size_t i = 0; i < 3; ++i) {
        threads[i].join();
    }
    threads.back().join();
    stop.store(true);
    threads[3].join();

    std::set<const Measurement*> objects;
    std::set<std::uint32_t> video_numbers;
    for (const auto& taken : single) {
        ASSERT_EQ(taken.size(), 40U);
        for (const auto& measurement : taken) {
            objects.insert(measurement.get());
            video_numbers.insert(measurement->get_videoNo());
            EXPECT_EQ(measurement->get_sequenceNo(), 0U);
            EXPECT_EQ(measurement->getName(),
                      halvex::acquisition::measurement_name("Auto", measurement->get_videoNo(), 0));
        }
    }
    EXPECT_EQ(video_numbers.size(), 120U);  // each single capture its own video number
    EXPECT_EQ(objects.size(), 120U);        // never one object handed out twice
    const std::set<const Measurement*> queued_objects = [&] {
        std::set<const Measurement*> distinct;
        for (const auto& measurement : queued) {
            distinct.insert(measurement.get());
        }
        return distinct;
    }();
    EXPECT_EQ(queued_objects.size(), queued.size());
}

TEST_F(ReplayTest, RestartsNeverLeaveTwoRunsBehind)
{
    const auto context = replay_of(recording_);
    context->set_fps(5000.0);
    std::vector<SessionAcquisitionContext::status_future> stops;
    for (int i = 0; i < 30; ++i) {
        context->continuous(true);
        stops.push_back(context->continuous(false));  // the next start does not wait for this stop
    }
    for (const auto& stop : stops) {
        EXPECT_EQ(stop.get(), update_status::done);
    }
    context->flush_measurements();
    const auto stopped_at = context->get_session_info();
    // With every run ended, nothing numbers or queues frames any more; a single capture comes next.
    const auto single = context->capture(true).get();
    EXPECT_EQ(single->get_videoNo(), stopped_at.video_no + 1);
    EXPECT_EQ(context->get_measurement_queue_used(), 1U);
}

// The manual clock never moves here: only the stop request can end the pacing wait (a hang meets the test's
// timeout).
TEST_F(PacedReplayTest, DestructionEndsAPacingWait)
{
    auto context = replay_of(recording_);
    context->set_fps(0.001);  // the run sits in a pacing wait of 1000 s
    context->continuous(true);
    next_queued(*context);
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    context.reset();
    EXPECT_FALSE(clock_->wait_for_sleepers(1, 0ms));
}

TEST_F(ReplayTest, ShutdownEndsWaitsForAFrameThatNeverComes)
{
    const auto damaged = dir_.path() / "damaged.qv3s";
    write_session(damaged, {1}, recorded_header);
    damage_frame(damaged, 1);
    auto context = replay_of(damaged);
    context->set_fps(1000.0);
    context->continuous(true);  // its thread waits for a frame
    std::atomic<bool> refused{false};
    std::thread capture([&] {
        try {
            context->capture(false);
        } catch (const halvex::common::exception_invalid_state&) {
            refused.store(true);
        }
    });
    // Only the shutdown can end both waits; a hang meets the test's timeout.
    SessionAcquisitionContextTestAccess::shut_down(*context);
    capture.join();
    EXPECT_TRUE(refused.load());
    const auto late = context->continuous(true);
    EXPECT_THROW(late.get(), halvex::common::exception_invalid_state);
    context.reset();
}

}  // namespace
}  // namespace replay_test
