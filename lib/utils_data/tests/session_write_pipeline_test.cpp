// The write pipeline of session files between stand-ins for the encoder (which a test can hold at its first
// measurement) and the store (which records what it gets and can fail): the queue's soft and hard limits, a store
// that fails, flushes while producers write, and closing with a full queue.
#include "../src/session_write_pipeline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "test_support.hpp"
#include <halvex/test/session_file_support.hpp>
#include <halvex/test/thread_gate.hpp>

namespace halvex::data::testing {
namespace {

using detail::EncodedFrame;
using detail::SessionWritePipeline;
using detail::WriteLimits;
using namespace std::chrono_literals;

constexpr auto patience = std::chrono::minutes(2);  // only a hang waits this long

// The encoder and store stand-ins of one pipeline.
class Stages {
public:
    explicit Stages(bool hold_encoder, std::optional<std::uint64_t> fail_at = std::nullopt,
                    std::function<void()> failure = nullptr)
        : fail_at_(fail_at), failure_(std::move(failure))
    {
        if (!hold_encoder) {
            encoder_gate_.open();
        }
    }

    SessionWritePipeline make(const WriteLimits& limits)
    {
        return SessionWritePipeline(
            limits,
            [this](const Measurement& m) {
                {
                    std::scoped_lock lock(mutex_);
                    encoding_ = true;
                }
                changed_.notify_all();
                encoder_gate_.wait();
                return EncodedFrame{m.get_sequenceNo(), {}, {}, 0};
            },
            [this](const EncodedFrame& frame) {
                if (frame.sequence_no == fail_at_) {
                    failure_();
                }
                std::scoped_lock lock(mutex_);
                stored_.push_back(frame.sequence_no);
            },
            common::thread_role{});
    }

    // Waits until the encoder has taken its first measurement (and, when held, keeps it).
    bool wait_until_encoding()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return encoding_; });
    }
    void release_encoder() { encoder_gate_.open(); }
    std::vector<std::uint64_t> stored() const
    {
        std::scoped_lock lock(mutex_);
        return stored_;
    }

private:
    std::optional<std::uint64_t> fail_at_;
    std::function<void()> failure_;
    test::Gate encoder_gate_;
    mutable std::mutex mutex_;  // guards encoding_ and stored_
    std::condition_variable changed_;
    bool encoding_ = false;
    std::vector<std::uint64_t> stored_;
};

std::shared_ptr<const Measurement> frame(std::uint64_t sequence_no)
{
    return make_measurement(frame_name(static_cast<std::uint32_t>(sequence_no)),
                            static_cast<std::uint32_t>(sequence_no));
}

std::vector<std::uint64_t> numbers(std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> list;
    for (std::uint64_t n = first; n <= last; ++n) {
        list.push_back(n);
    }
    return list;
}

// The encoder holds measurement 1; `fill` more are queued, each taken at once; then one more comes.
struct LimitsCase {
    const char* name;
    WriteLimits limits;
    std::uint64_t fill;
    bool last_refused;  // refused at once, or taken once the encoder goes on
};

class SessionWritePipelineLimits : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(SessionWritePipelineLimits, QueueBehindAStalledEncoder)
{
    const LimitsCase& row = GetParam();
    Stages stages(true);
    auto pipeline = stages.make(row.limits);
    ASSERT_TRUE(pipeline.push(frame(1)));
    ASSERT_TRUE(stages.wait_until_encoding());
    for (std::uint64_t n = 2; n <= 1 + row.fill; ++n) {
        ASSERT_TRUE(pipeline.push(frame(n))) << n;
    }
    EXPECT_EQ(pipeline.queued(), row.fill);
    const std::uint64_t last = 2 + row.fill;
    if (row.last_refused) {
        EXPECT_FALSE(pipeline.push(frame(last)));
        EXPECT_EQ(pipeline.dropped(), 1U);
        stages.release_encoder();
    } else {
        std::atomic<bool> taken = false;
        std::jthread producer([&] { taken = pipeline.push(frame(last)); });
        EXPECT_EQ(pipeline.queued(), row.fill) << "queued past the limit instead of waiting";
        stages.release_encoder();
        producer.join();
        EXPECT_TRUE(taken);
        EXPECT_EQ(pipeline.dropped(), 0U);
    }
    pipeline.flush();
    EXPECT_EQ(stages.stored(), numbers(1, row.last_refused ? last - 1 : last));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionWritePipelineLimits,
    ::testing::Values(
        LimitsCase{"hard_limit_refuses", {false, 2, 4, 0ms}, 4, true},
        LimitsCase{"hard_limit_blocks", {true, 2, 4, 0ms}, 4, false},
        LimitsCase{"soft_limit_waits_for_room", {false, 2, 4, std::chrono::hours(1)}, 2, false},
        LimitsCase{"soft_limit_wait_ends_then_hard_limit_refuses", {false, 1, 2, 1ms}, 2, true},
        LimitsCase{"soft_limit_above_hard_limit_counts_as_hard", {false, 10, 3, std::chrono::hours(1)}, 3, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Storing measurement 2 fails while measurements 3 to 5 are on their way and a producer waits for room.
struct FailureCase {
    const char* name;
    void (*fail)();
    bool library_failure;  // flush throws it as it was; anything else becomes exception_unhandled_error
};

class SessionWritePipelineFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SessionWritePipelineFailure, EndsThePipelineAndReleasesEveryProducer)
{
    Stages stages(true, 2, GetParam().fail);
    auto pipeline = stages.make(WriteLimits{true, 3, 3, 0ms});
    ASSERT_TRUE(pipeline.push(frame(1)));
    ASSERT_TRUE(stages.wait_until_encoding());
    for (std::uint64_t n = 2; n <= 4; ++n) {
        ASSERT_TRUE(pipeline.push(frame(n)));
    }
    std::jthread producer([&] { pipeline.push(frame(5)); });
    stages.release_encoder();
    producer.join();  // released whether its measurement was queued before the failure or not
    if (GetParam().library_failure) {
        EXPECT_THROW(pipeline.flush(), common::exception_filesystem);
    } else {
        EXPECT_THROW(pipeline.flush(), common::exception_unhandled_error);
    }
    EXPECT_TRUE(pipeline.failed());
    EXPECT_FALSE(pipeline.push(frame(6)));
    pipeline.close();  // the encoder may still be handing on a measurement it took before the failure
    EXPECT_EQ(stages.stored(), numbers(1, 1));
    EXPECT_EQ(pipeline.dropped(), 5U) << "2 to 6 are lost, whichever way each was lost";
    EXPECT_THROW(pipeline.flush(), common::exception_base) << "the failure is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionWritePipelineFailure,
    ::testing::Values(FailureCase{"disk_full", [] { throw common::exception_filesystem("No space left on device", 1); },
                                  true},
                      FailureCase{"foreign_exception", [] { throw std::runtime_error("driver"); }, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SessionWritePipeline, FlushWaitsForWhatCameBeforeItWhileProducersGoOn)
{
    constexpr std::uint64_t producers = 4;
    Stages stages(false);
    auto pipeline = stages.make(WriteLimits{true, 4, 8, 0ms});
    std::atomic<bool> stop = false;
    std::array<std::atomic<std::uint64_t>, producers> accepted{};  // each producer's last number taken
    std::vector<std::jthread> threads;
    for (std::uint64_t p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            // Numbers p + 1, p + 1 + producers, ...: each producer's own, ascending.
            for (std::uint64_t n = p + 1; !stop; n += producers) {
                EXPECT_TRUE(pipeline.push(frame(n)));
                accepted[p] = n;
            }
        });
    }
    // The producers never stop during these flushes: a flush that waited for them would not return.
    for (int round = 0; round < 20; ++round) {
        std::array<std::uint64_t, producers> before{};
        for (std::uint64_t p = 0; p < producers; ++p) {
            before[p] = accepted[p];
        }
        pipeline.flush();
        const auto stored = stages.stored();
        for (std::uint64_t p = 0; p < producers; ++p) {
            for (std::uint64_t n = p + 1; n <= before[p]; n += producers) {
                ASSERT_NE(std::find(stored.begin(), stored.end(), n), stored.end()) << "round " << round << ": " << n;
            }
        }
    }
    stop = true;
    threads.clear();
    pipeline.flush();
    std::uint64_t total = 0;
    for (std::uint64_t p = 0; p < producers; ++p) {
        total += accepted[p] == 0 ? 0 : (accepted[p] - p - 1) / producers + 1;
    }
    EXPECT_EQ(stages.stored().size(), total);
    EXPECT_EQ(pipeline.dropped(), 0U);
}

TEST(SessionWritePipeline, CloseStoresAFullQueueAndRefusesTheProducerWaitingForRoom)
{
    Stages stages(true);
    auto pipeline = stages.make(WriteLimits{true, 4, 4, 0ms});
    ASSERT_TRUE(pipeline.push(frame(1)));
    ASSERT_TRUE(stages.wait_until_encoding());
    for (std::uint64_t n = 2; n <= 5; ++n) {
        ASSERT_TRUE(pipeline.push(frame(n)));
    }
    std::atomic<bool> waiting_producer_taken = true;
    std::jthread producer([&] { waiting_producer_taken = pipeline.push(frame(6)); });
    std::jthread closer([&] { pipeline.close(); });
    producer.join();  // closing turns it away, whether it waited already or came after
    EXPECT_FALSE(waiting_producer_taken);
    stages.release_encoder();
    closer.join();
    EXPECT_EQ(stages.stored(), numbers(1, 5));
    EXPECT_EQ(pipeline.dropped(), 1U);
    EXPECT_FALSE(pipeline.push(frame(7)));
    pipeline.flush();  // nothing outstanding, no failure
}

}  // namespace
}  // namespace halvex::data::testing
