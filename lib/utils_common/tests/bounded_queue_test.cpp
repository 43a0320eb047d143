// The bounded queue's full-queue policies, its counters and closing, with real producer and consumer threads.
#include <halvex/common/bounded_queue.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace halvex::common {
namespace {

// Five items pushed into a queue of capacity 2 (or `capacity`) with no consumer until the producer is done (for
// `block`, the consumer takes items while the producer waits). The consumer takes with one of the takes below; the
// head access never waits: then it polls, and must still wake the waiting producer. A `shrink_to` lowers the
// capacity once the producer is done, before anything is taken.
enum class take_kind {
    pop,
    head,
    pop_for,
    pop_until,
    pop_unless
};

struct PolicyCase {
    const char* name;
    full_policy policy;
    std::vector<push_result> results;
    std::vector<int> popped;
    std::uint64_t dropped;
    std::uint64_t refused;
    take_kind take = take_kind::pop;
    std::size_t capacity = 2;
    shrink_policy shrink = shrink_policy::keep;
    std::optional<std::size_t> shrink_to = std::nullopt;
};

std::optional<int> take_head(BoundedQueue<int>& queue)
{
    return queue.pop_front_with([](int&& item) { return item; });
}

// A bound that only a hang reaches.
constexpr auto generous = std::chrono::minutes(5);

std::optional<int> take(BoundedQueue<int>& queue, take_kind kind)
{
    switch (kind) {
    case take_kind::pop: return queue.pop();
    case take_kind::head: return take_head(queue);
    case take_kind::pop_for: return queue.pop_for(generous);
    case take_kind::pop_until: return queue.pop_until(std::chrono::steady_clock::now() + generous);
    case take_kind::pop_unless: return queue.pop_unless(std::stop_source().get_token());
    }
    return std::nullopt;
}

class BoundedQueuePolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(BoundedQueuePolicy, FullQueue)
{
    const PolicyCase& row = GetParam();
    BoundedQueue<int> queue(row.capacity, row.policy, row.shrink);
    std::vector<push_result> results;
    std::thread producer([&] {
        for (int i = 1; i <= 5; ++i) {
            results.push_back(queue.push(i));
        }
    });
    std::vector<int> popped;
    if (row.policy == full_policy::block) {
        while (popped.size() < row.popped.size()) {  // makes room for the waiting producer
            if (row.take != take_kind::head) {
                popped.push_back(take(queue, row.take).value());
            } else if (auto item = take_head(queue)) {
                popped.push_back(*item);
            } else {
                std::this_thread::yield();  // polling: the head access does not wait
            }
        }
        producer.join();
    } else {
        producer.join();
        if (row.shrink_to) {
            queue.set_capacity(*row.shrink_to);
        }
        queue.close();
        while (auto item = take(queue, row.take)) {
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
constexpr auto refused = push_result::refused;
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
                   take_kind::head},
        PolicyCase{"drop_oldest_head_access",
                   full_policy::drop_oldest,
                   {queued, queued, push_result::queued_dropped_oldest, push_result::queued_dropped_oldest,
                    push_result::queued_dropped_oldest},
                   {4, 5},
                   3,
                   0,
                   take_kind::head},
        PolicyCase{"refuse_head_access",
                   full_policy::refuse,
                   {queued, queued, push_result::refused, push_result::refused, push_result::refused},
                   {1, 2},
                   0,
                   3,
                   take_kind::head},
        PolicyCase{"block_pop_for",
                   full_policy::block,
                   {queued, queued, queued, queued, queued},
                   {1, 2, 3, 4, 5},
                   0,
                   0,
                   take_kind::pop_for},
        PolicyCase{"drop_oldest_pop_until",
                   full_policy::drop_oldest,
                   {queued, queued, push_result::queued_dropped_oldest, push_result::queued_dropped_oldest,
                    push_result::queued_dropped_oldest},
                   {4, 5},
                   3,
                   0,
                   take_kind::pop_until},
        PolicyCase{"refuse_pop_unless",
                   full_policy::refuse,
                   {queued, queued, refused, refused, refused},
                   {1, 2},
                   0,
                   3,
                   take_kind::pop_unless},
        // A capacity of 0 takes nothing.
        PolicyCase{"capacity_0_refuse",
                   full_policy::refuse,
                   {refused, refused, refused, refused, refused},
                   {},
                   0,
                   5,
                   take_kind::pop,
                   0},
        PolicyCase{"capacity_0_drop_oldest",
                   full_policy::drop_oldest,
                   {refused, refused, refused, refused, refused},
                   {},
                   0,
                   5,
                   take_kind::pop,
                   0},
        // A lowered capacity keeps what is queued, or drops from the back.
        PolicyCase{"shrink_keeps",
                   full_policy::refuse,
                   {queued, queued, queued, queued, queued},
                   {1, 2, 3, 4, 5},
                   0,
                   0,
                   take_kind::pop,
                   5,
                   shrink_policy::keep,
                   2},
        PolicyCase{"shrink_drops_newest",
                   full_policy::refuse,
                   {queued, queued, queued, queued, queued},
                   {1, 2},
                   3,
                   0,
                   take_kind::pop,
                   BoundedQueue<int>::unbounded,
                   shrink_policy::drop_newest,
                   2}),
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

// The timed takes give up at their deadline, also with nothing but the deadline to wake them; a deadline far beyond
// what the clock can add still takes what is queued.
TEST(BoundedQueue, TimedTakesGiveUpAtTheirDeadline)
{
    BoundedQueue<int> queue(2, full_policy::refuse);
    EXPECT_EQ(queue.pop_for(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(queue.pop_until(std::chrono::steady_clock::now() - std::chrono::seconds(1)), std::nullopt);
    EXPECT_EQ(queue.pop_until(std::chrono::system_clock::now()), std::nullopt);
    ASSERT_EQ(queue.push(1), push_result::queued);
    EXPECT_EQ(queue.pop_for(std::chrono::milliseconds::max()), 1);
    ASSERT_EQ(queue.push(2), push_result::queued);
    EXPECT_EQ(queue.pop_until(std::chrono::steady_clock::now() - std::chrono::seconds(1)), 2);  // no wait needed
}

// A stop request wakes a waiting take by itself, and a take asked after the request gives up even with items
// queued; nothing else has to wake the waiters.
TEST(BoundedQueue, StopRequestEndsTheTakeThatWaitsForIt)
{
    BoundedQueue<int> queue(2, full_policy::refuse);
    std::stop_source stop;
    std::optional<std::optional<int>> got;
    std::thread consumer([&] { got = queue.pop_unless(stop.get_token()); });
    stop.request_stop();
    consumer.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::nullopt);
    ASSERT_EQ(queue.push(1), push_result::queued);
    EXPECT_EQ(queue.pop_unless(stop.get_token()), std::nullopt);
    EXPECT_EQ(queue.size(), 1U);  // left for another take
    EXPECT_EQ(queue.pop_unless(std::stop_source().get_token()), 1);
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

// Places taken before their items exist: a script of steps on one queue, then everything ready is taken without
// waiting. Places are numbered in the order they were reserved.
enum class step_kind {
    reserve,            ///< a counted place
    reserve_uncounted,  ///< a place that counts once filled
    push,
    fill,
    give_up,
    drop_all
};

struct Step {
    step_kind kind;
    int value = 0;  ///< the item pushed or filled in
    std::size_t place = 0;
    push_result expected = push_result::queued;
};

struct PlaceCase {
    const char* name;
    std::size_t capacity;
    full_policy policy;
    std::vector<Step> steps;
    std::vector<int> taken;
    std::size_t left;  ///< what still counts against the capacity after the takes (open places)
};

class BoundedQueuePlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(BoundedQueuePlaces, TakersFollowPlaceOrder)
{
    const PlaceCase& row = GetParam();
    BoundedQueue<int> queue(row.capacity, row.policy);
    std::vector<BoundedQueue<int>::place> places;
    for (const Step& step : row.steps) {
        push_result result = push_result::queued;
        switch (step.kind) {
        case step_kind::reserve:
        case step_kind::reserve_uncounted: {
            auto [reserved, place] = queue.reserve_until(std::chrono::steady_clock::now(),
                                                         step.kind == step_kind::reserve);
            result = reserved;
            places.push_back(std::move(place));
            break;
        }
        case step_kind::push: result = queue.push(step.value); break;
        case step_kind::fill: result = places.at(step.place).fill(step.value); break;
        case step_kind::give_up: places.at(step.place).give_up(); break;
        case step_kind::drop_all: queue.drop_all(); break;
        }
        EXPECT_EQ(result, step.expected) << "step " << (&step - row.steps.data());
    }
    std::vector<int> taken;
    while (auto item = take_head(queue)) {
        taken.push_back(*item);
    }
    EXPECT_EQ(taken, row.taken);
    EXPECT_EQ(queue.size(), row.left);
}

using enum step_kind;
INSTANTIATE_TEST_SUITE_P(
    Places, BoundedQueuePlaces,
    ::testing::Values(
        // Filled out of order, taken in place order; a push waits behind an open place.
        PlaceCase{"fill_out_of_order",
                  4,
                  full_policy::block,
                  {{reserve}, {reserve}, {push, 30}, {fill, 20, 1}, {fill, 10, 0}},
                  {10, 20, 30},
                  0},
        PlaceCase{
            "open_place_holds_back_later_items", 4, full_policy::block, {{reserve}, {reserve}, {fill, 20, 1}}, {}, 2},
        PlaceCase{"given_up_place_is_passed",
                  4,
                  full_policy::block,
                  {{reserve}, {reserve}, {fill, 20, 1}, {give_up, 0, 0}},
                  {20},
                  0},
        // A counted place is a held slot: it fills the queue before any item exists.
        PlaceCase{"counted_places_fill_the_queue",
                  2,
                  full_policy::refuse,
                  {{reserve}, {reserve}, {reserve, 0, 0, push_result::refused}, {push, 1, 0, push_result::refused}},
                  {},
                  2},
        PlaceCase{"blocking_reservation_times_out_at_its_deadline",
                  1,
                  full_policy::block,
                  {{reserve}, {reserve, 0, 0, push_result::timed_out}, {fill, 1, 0}},
                  {1},
                  0},
        // An uncounted place only keeps the order; a fill that finds the queue full is refused.
        PlaceCase{"uncounted_fill_into_full_queue_is_refused",
                  1,
                  full_policy::refuse,
                  {{reserve_uncounted}, {reserve_uncounted}, {fill, 20, 1}, {fill, 10, 0, push_result::refused}},
                  {20},
                  0},
        PlaceCase{"capacity_0_takes_no_place",
                  0,
                  full_policy::refuse,
                  {{reserve, 0, 0, push_result::refused}, {reserve_uncounted}, {fill, 1, 1, push_result::refused}},
                  {},
                  0},
        // A drop-all takes the open places; their fills report it, and the queue takes items again.
        PlaceCase{"drop_all_discards_places_and_items",
                  4,
                  full_policy::block,
                  {{reserve}, {push, 1}, {drop_all}, {fill, 5, 0, push_result::discarded}, {push, 2}},
                  {2},
                  0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BoundedQueue, TakerWaitsAtAnOpenPlaceUntilItIsFilled)
{
    BoundedQueue<int> queue(4, full_policy::block);
    auto [reserved, first] = queue.reserve_until(std::nullopt);
    ASSERT_EQ(reserved, push_result::queued);
    ASSERT_EQ(queue.push(2), push_result::queued);
    std::vector<int> taken;
    std::thread consumer([&] {
        for (int i = 0; i < 2; ++i) {
            taken.push_back(queue.pop().value_or(-1));
        }
    });
    while (queue.waiting() == 0) {  // the consumer waits at the open place although an item is queued
        std::this_thread::yield();
    }
    EXPECT_EQ(first.fill(1), push_result::queued);
    consumer.join();
    EXPECT_EQ(taken, (std::vector<int>{1, 2}));
}

// A drop-all ends every wait, whatever it waits for, and the queue then works as before.
TEST(BoundedQueue, DropAllEndsWaitingProducersReserversAndTakers)
{
    BoundedQueue<int> full(1, full_policy::block);
    ASSERT_EQ(full.push(1), push_result::queued);
    std::optional<push_result> pushed;
    std::optional<push_result> reserved;
    std::thread producer([&] { pushed = full.push(2); });
    std::thread reserver([&] { reserved = full.reserve_until(std::nullopt).first; });
    BoundedQueue<int> empty(1, full_policy::block);
    std::optional<std::optional<int>> got;
    std::thread consumer([&] { got = empty.pop(); });
    while (full.waiting() < 2 || empty.waiting() < 1) {
        std::this_thread::yield();
    }
    EXPECT_EQ(full.drop_all(), 1U);
    EXPECT_EQ(empty.drop_all(), 0U);
    producer.join();
    reserver.join();
    consumer.join();
    EXPECT_EQ(pushed, push_result::discarded);
    EXPECT_EQ(reserved, push_result::discarded);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_TRUE(full.empty());
    EXPECT_EQ(full.push(3), push_result::queued);
    EXPECT_EQ(full.pop(), 3);
}

TEST(BoundedQueue, PushUntilGivesUpAtItsDeadline)
{
    BoundedQueue<int> queue(1, full_policy::block);
    ASSERT_EQ(queue.push(1), push_result::queued);
    EXPECT_EQ(queue.push_until(2, std::chrono::steady_clock::now()), push_result::timed_out);
    std::thread consumer([&] { queue.pop(); });
    EXPECT_EQ(queue.push_until(3, std::chrono::steady_clock::now() + generous), push_result::queued);
    consumer.join();
    EXPECT_EQ(queue.pop(), 3);
}

// The head is read and changed under the queue's lock; it leaves only when the visitor says so.
TEST(BoundedQueue, VisitFrontReadsAndAdvancesTheHeadInPlace)
{
    BoundedQueue<std::vector<int>> queue(2, full_policy::refuse);
    auto next = [&] {
        return queue.visit_front([](std::vector<int>& frames) {
            const int frame = frames.back();
            frames.pop_back();
            return std::pair{frame, frames.empty()};
        });
    };
    EXPECT_EQ(next(), std::nullopt);
    ASSERT_EQ(queue.push({2, 1}), push_result::queued);
    ASSERT_EQ(queue.push({3}), push_result::queued);
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(queue.size(), 2U);  // the head keeps its place until its last frame is read
    EXPECT_EQ(next(), 2);
    EXPECT_EQ(next(), 3);
    EXPECT_TRUE(queue.empty());
}

// Items behind an open place are visited in their order too; an open place is not an item.
TEST(BoundedQueue, VisitEachSeesEveryItemInQueueOrder)
{
    BoundedQueue<int> queue(4, full_policy::refuse);
    ASSERT_EQ(queue.push(1), push_result::queued);
    auto [reserved, open] = queue.reserve_until(std::chrono::steady_clock::now());
    ASSERT_EQ(reserved, push_result::queued);
    auto [reserved_too, later] = queue.reserve_until(std::chrono::steady_clock::now());
    ASSERT_EQ(reserved_too, push_result::queued);
    ASSERT_EQ(later.fill(3), push_result::queued);
    std::vector<int> seen;
    queue.visit_each([&](const int& item) { seen.push_back(item); });
    EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace halvex::common
