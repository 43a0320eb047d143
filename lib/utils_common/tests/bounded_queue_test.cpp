// The bounded queue's full-queue policies, its counters and closing, with real producer and consumer threads.
#include <halvex/common/bounded_queue.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace halvex::common {
namespace {

// Five items pushed into a queue of capacity 2 with no consumer until the producer is done (for `block`, the
// consumer takes items while the producer waits). The consumer takes with `pop`, or with the head access, which
// never waits: then it polls, and must still wake the waiting producer.
struct PolicyCase {
    const char* name;
    full_policy policy;
    std::vector<push_result> results;
    std::vector<int> popped;
    std::uint64_t dropped;
    std::uint64_t refused;
    bool head_access = false;
};

std::optional<int> take_head(BoundedQueue<int>& queue)
{
    return queue.pop_front_with([](int&& item) { return item; });
}

class BoundedQueuePolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(BoundedQueuePolicy, FullQueue)
{
    const PolicyCase& row = GetParam();
    BoundedQueue<int> queue(2, row.policy);
    std::vector<push_result> results;
    std::thread producer([&] {
        for (int i = 1; i <= 5; ++i) {
            results.push_back(queue.push(i));
        }
    });
    std::vector<int> popped;
    if (row.policy == full_policy::block) {
        while (popped.size() < row.popped.size()) {  // makes room for the waiting producer
            if (!row.head_access) {
                popped.push_back(queue.pop().value());
            } else if (auto item = take_head(queue)) {
                popped.push_back(*item);
            } else {
                std::this_thread::yield();  // polling: the head access does not wait
            }
        }
        producer.join();
    } else {
        producer.join();
        queue.close();
        while (auto item = row.head_access ? take_head(queue) : queue.pop()) {
            popped.push_back(*item);
        }
    }
    EXPECT_EQ(results, row.results);
    EXPECT_EQ(popped, row.popped);
    EXPECT_EQ(queue.dropped(), row.dropped);
    EXPECT_EQ(queue.refused(), row.refused);
    EXPECT_EQ(queue.size(), 0U);
}

constexpr auto queued = push_result::queued;
INSTANTIATE_TEST_SUITE_P(
    Policies, BoundedQueuePolicy,
    ::testing::Values(
        PolicyCase{"block", full_policy::block, {queued, queued, queued, queued, queued}, {1, 2, 3, 4, 5}, 0, 0},
        PolicyCase{"drop_oldest",
                   full_policy::drop_oldest,
                   {queued, queued, push_result::queued_dropped_oldest, push_result::queued_dropped_oldest,
                    push_result::queued_dropped_oldest},
                   {4, 5},
                   3,
                   0},
        PolicyCase{"refuse",
                   full_policy::refuse,
                   {queued, queued, push_result::refused, push_result::refused, push_result::refused},
                   {1, 2},
                   0,
                   3},
        PolicyCase{"block_head_access",
                   full_policy::block,
                   {queued, queued, queued, queued, queued},
                   {1, 2, 3, 4, 5},
                   0,
                   0,
                   true},
        PolicyCase{"drop_oldest_head_access",
                   full_policy::drop_oldest,
                   {queued, queued, push_result::queued_dropped_oldest, push_result::queued_dropped_oldest,
                    push_result::queued_dropped_oldest},
                   {4, 5},
                   3,
                   0,
                   true},
        PolicyCase{"refuse_head_access",
                   full_policy::refuse,
                   {queued, queued, push_result::refused, push_result::refused, push_result::refused},
                   {1, 2},
                   0,
                   3,
                   true}),
    [](const auto& row) { return std::string(row.param.name); });

// Closing wakes whoever waits, whether it started waiting before or after the close.
TEST(BoundedQueue, CloseWakesWaitingProducerAndConsumer)
{
    BoundedQueue<int> full(1, full_policy::block);
    ASSERT_EQ(full.push(1), push_result::queued);
    std::optional<push_result> pushed;
    std::thread producer([&] { pushed = full.push(2); });  // waits for room that never comes
    BoundedQueue<int> empty(1, full_policy::block);
    std::optional<std::optional<int>> got;
    std::thread consumer([&] { got = empty.pop(); });  // waits for an item that never comes
    full.close();
    empty.close();
    producer.join();
    consumer.join();
    EXPECT_EQ(pushed, push_result::closed);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(full.pop(), 1);  // what was queued before the close still comes out
    EXPECT_EQ(full.pop(), std::nullopt);
    EXPECT_EQ(full.refused(), 0U);  // a push after closing is reported, not counted as refused
}

TEST(BoundedQueue, AbandonDiscardsAndReleasesWaitingProducer)
{
    BoundedQueue<int> queue(2, full_policy::block);
    ASSERT_EQ(queue.push(1), push_result::queued);
    ASSERT_EQ(queue.push(2), push_result::queued);
    std::optional<push_result> pushed;
    std::thread producer([&] { pushed = queue.push(3); });
    const std::size_t discarded = queue.abandon();
    producer.join();
    EXPECT_EQ(discarded, 2U);
    EXPECT_EQ(pushed, push_result::closed);
    EXPECT_EQ(queue.pop(), std::nullopt);
}

TEST(BoundedQueue, BlockingProducersLoseNothingAndStayWithinCapacity)
{
    constexpr int producers = 4;
    constexpr int per_producer = 200;
    BoundedQueue<int> queue(3, full_policy::block);
    std::vector<int> seen;
    std::size_t largest = 0;
    std::thread consumer([&] {
        while (auto item = queue.pop()) {
            seen.push_back(*item);
            largest = std::max(largest, queue.size());
        }
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) {
                EXPECT_EQ(queue.push(p * per_producer + i), push_result::queued);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    queue.close();
    consumer.join();
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), std::size_t{producers * per_producer});
    for (int i = 0; i < producers * per_producer; ++i) {
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
    EXPECT_LE(largest, 3U);
    EXPECT_EQ(queue.dropped() + queue.refused(), 0U);
}

// Consumers that work in parallel still see the items in queue order inside the head access: what each `take` does
// happens under the queue's lock, one item after the other.
TEST(BoundedQueue, HeadAccessSeesItemsInQueueOrderAcrossConsumers)
{
    constexpr int items = 2000;
    BoundedQueue<int> queue(8, full_policy::block);
    std::vector<int> order;  // written only inside `take`, under the queue's lock
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 4; ++c) {
        consumers.emplace_back([&] {
            while (taken < items) {
                const auto got = queue.pop_front_with([&](int&& item) { order.push_back(item); });
                if (got) {
                    ++taken;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (int i = 0; i < items; ++i) {
        ASSERT_EQ(queue.push(i), push_result::queued);
    }
    for (auto& consumer : consumers) {
        consumer.join();
    }
    ASSERT_EQ(order.size(), std::size_t{items});
    for (int i = 0; i < items; ++i) {
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

// The item leaves the queue before `take` runs; a `take` that throws still makes room for a waiting producer.
TEST(BoundedQueue, HeadAccessThatThrowsHasTakenItsItem)
{
    BoundedQueue<int> queue(1, full_policy::block);
    ASSERT_EQ(queue.push(1), push_result::queued);
    std::optional<push_result> pushed;
    std::thread producer([&] { pushed = queue.push(2); });  // waits for room
    EXPECT_THROW(queue.pop_front_with([](int&&) -> int { throw std::runtime_error("take failed"); }),
                 std::runtime_error);
    producer.join();
    EXPECT_EQ(pushed, push_result::queued);
    EXPECT_EQ(take_head(queue), 2);
    EXPECT_EQ(take_head(queue), std::nullopt);  // empty: nothing, at once
}

TEST(BoundedQueue, WaitBelowReturnsOnceRoomIsMadeOrTimesOut)
{
    BoundedQueue<int> queue(4, full_policy::block);
    queue.push(1);
    queue.push(2);
    EXPECT_FALSE(queue.wait_below(2, std::chrono::milliseconds(0)));
    std::thread consumer([&] { queue.pop(); });
    EXPECT_TRUE(queue.wait_below(2, std::chrono::minutes(5)));
    consumer.join();
}

}  // namespace
}  // namespace halvex::common
