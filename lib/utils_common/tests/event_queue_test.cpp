/*
 * Drives an event queue that takes events from any raising thread, keeps them in a bounded pending
 * list and hands them to subscribers on a thread of its own. A test subscribes callbacks that
 * write into a Seen, raises events, waits with flush and then compares what arrived. Where timing
 * matters, Gate objects hold the queue's thread inside a callback so that the pending list has a
 * known content. The counters for delivered and dropped events are checked beside the ids.
 */
#include <halvex/common/event_queue.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include <halvex/test/thread_gate.hpp>

namespace {

using halvex::common::acquisition_event;
using halvex::common::dropped_frame_event;
using halvex::common::event_base;
using halvex::common::event_queue;
using halvex::common::processing_event;
using halvex::test::Gate;

/// The frame ids a subscription saw, in order; written on the queue's thread, read after `flush`.
struct Seen {
    // The tests read both lists without this mutex, so they first wait for flush to return true.
    // Entries at the same index belong to the same callback call.
    std::mutex mutex;  // guards ids and subscription_ids
    std::vector<std::uint64_t> ids;
    std::vector<unsigned long> subscription_ids;

    void add(unsigned long subscription, std::uint64_t id)
    {
        std::scoped_lock lock(mutex);
        ids.push_back(id);
        subscription_ids.push_back(subscription);
    }
};

// Gives each kind of event a number that fits in one list: a dropped frame gives its own id, a
// processing event 1000 and everything else 2000. Tests that mix kinds must avoid 1000 and 2000 as
// frame ids, or the results become ambiguous.
std::uint64_t id_of(const std::shared_ptr<event_base>& event)
{
    if (auto dropped = std::dynamic_pointer_cast<dropped_frame_event>(event)) {
        return dropped->frame_id();
    }
    return std::dynamic_pointer_cast<processing_event>(event) ? 1000 : 2000;
}

// T selects which events arrive as well as the callback's parameter type. The callback holds a
// reference to seen, so no matching event may be delivered after seen is gone.
template <class T>
unsigned long subscribe(event_queue& queue, Seen& seen)
{
    return queue.register_external_callback<T>(
        [&seen](unsigned long subscription, std::shared_ptr<T> event) { seen.add(subscription, id_of(event)); });
}

TEST(EventQueue, SubscriptionIdsCountUpAndAreNeverReused)
{
    event_queue queue;
    Seen seen;
    EXPECT_EQ(subscribe<event_base>(queue, seen), 1UL);
    EXPECT_EQ(subscribe<event_base>(queue, seen), 2UL);
    queue.unregister_callback(1);
    queue.unregister_callback(1);   // already removed
    queue.unregister_callback(42);  // never given
    // The freed id 1 is not handed out again. Otherwise a late second unregister_callback(1) would
    // remove a stranger's subscription.
    EXPECT_EQ(subscribe<event_base>(queue, seen), 3UL);

    queue.raise<dropped_frame_event>("cam", std::uint64_t{7});
    ASSERT_TRUE(queue.flush());
    EXPECT_EQ(seen.subscription_ids, (std::vector<unsigned long>{2, 3}));
    EXPECT_THROW(queue.register_external_callback<event_base>({}), halvex::common::exception_invalid_argument);
}

TEST(EventQueue, DeliversEachEventInOrderToEverySubscriptionOfItsKind)
{
    event_queue queue;
    Seen all;
    Seen acquisition;
    Seen processing;
    Seen dropped;
    subscribe<event_base>(queue, all);
    // Delivery follows the class hierarchy: a dropped frame is also an acquisition event, so ids 1
    // and 2 reach three of the four lists, while the processing event reaches two.
    subscribe<acquisition_event>(queue, acquisition);
    subscribe<processing_event>(queue, processing);
    subscribe<dropped_frame_event>(queue, dropped);

    queue.raise<dropped_frame_event>("cam", std::uint64_t{1});
    queue.raise<processing_event>();
    queue.raise<dropped_frame_event>("cam", 2ULL);
    queue.raise<acquisition_event>();
    queue.raise<dropped_frame_event>("cam", -1);  // a signed id is widened with its sign
    queue.push(nullptr);                          // ignored
    ASSERT_TRUE(queue.flush());

    const std::uint64_t minus_one = UINT64_MAX;
    EXPECT_EQ(all.ids, (std::vector<std::uint64_t>{1, 1000, 2, 2000, minus_one}));
    EXPECT_EQ(acquisition.ids, (std::vector<std::uint64_t>{1, 2, 2000, minus_one}));
    EXPECT_EQ(processing.ids, (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(dropped.ids, (std::vector<std::uint64_t>{1, 2, minus_one}));
    // Events are counted, not callback calls: the five events cause thirteen calls. The null
    // pointer counts neither as delivered nor as dropped.
    EXPECT_EQ(queue.delivered_count(), 5U);
    EXPECT_EQ(queue.dropped_count(), 0U);
}

TEST(EventQueue, FullListDropsTheOldestAndCountsIt)
{
    event_queue queue(2);
    // The callback opens the first gate when it holds event 0, and the test opens the second to
    // let it go on. Without the first wait, event 0 could still be pending and be dropped too,
    // giving a count of 3 instead of 2.
    Gate delivering;
    Gate release;
    Seen seen;
    queue.register_external_callback<dropped_frame_event>(
        [&](unsigned long subscription, std::shared_ptr<dropped_frame_event> event) {
            seen.add(subscription, event->frame_id());
            if (event->frame_id() == 0) {
                delivering.open();
                release.wait();
            }
        });
    queue.raise<dropped_frame_event>("cam", std::uint64_t{0});
    delivering.wait();  // event 0 has left the pending list and is being delivered
    // With room for two, the pending list goes from 1, 2 to 2, 3 and then to 3, 4. Raising does
    // not wait for space, or this loop would hang while the callback is held.
    for (std::uint64_t id = 1; id <= 4; ++id) {
        queue.raise<dropped_frame_event>("cam", id);
    }
    EXPECT_EQ(queue.dropped_count(), 2U);  // 1 and 2 made room for 3 and 4
    release.open();
    ASSERT_TRUE(queue.flush());
    EXPECT_EQ(seen.ids, (std::vector<std::uint64_t>{0, 3, 4}));
}

TEST(EventQueue, EventsFromSeveralThreadsArriveOnceEachInTheirThreadsOrder)
{
    // The limit lies far above the 6000 events raised, so none is dropped however slowly the
    // queue's thread runs.
    event_queue queue(100000);
    Seen seen;
    subscribe<dropped_frame_event>(queue, seen);
    constexpr std::uint64_t per_thread = 2000;
    std::vector<std::jthread> raisers;
    for (std::uint64_t t = 0; t < 3; ++t) {
        raisers.emplace_back([&queue, t] {
            // Thread t uses the ids from t * 2000 to t * 2000 + 1999, so the id alone tells which
            // thread raised it.
            for (std::uint64_t i = 0; i < per_thread; ++i) {
                queue.raise<dropped_frame_event>("cam" + std::to_string(t), t * per_thread + i);
            }
        });
    }
    // Destroying a jthread joins it. Without this, flush could return before the last events were
    // raised.
    raisers.clear();
    ASSERT_TRUE(queue.flush());

    ASSERT_EQ(seen.ids.size(), 3 * per_thread);
    std::map<std::uint64_t, std::uint64_t> next;  // raising thread -> next id expected from it
    // Threads may interleave freely, but each one's ids must come without gap or repeat. Id 4003,
    // for example, gives thread 2 and must arrive when next[2] is 3.
    for (std::uint64_t id : seen.ids) {
        const auto thread = id / per_thread;
        EXPECT_EQ(id, thread * per_thread + next[thread]) << "out of order";
        ++next[thread];
    }
}

TEST(EventQueue, ThrowingSubscriberDoesNotStopDelivery)
{
    event_queue queue;
    // This subscriber is registered first, so its exception comes before the call to the second
    // one, which must still receive both events.
    queue.register_external_callback<event_base>(
        [](unsigned long, std::shared_ptr<event_base>) { throw std::runtime_error("subscriber fails"); });
    Seen seen;
    subscribe<dropped_frame_event>(queue, seen);
    queue.raise<dropped_frame_event>("cam", std::uint64_t{1});
    queue.raise<dropped_frame_event>("cam", std::uint64_t{2});
    ASSERT_TRUE(queue.flush());
    EXPECT_EQ(seen.ids, (std::vector<std::uint64_t>{1, 2}));
}

TEST(EventQueue, CallbacksMayChangeSubscriptionsAndUnregisteredOnesAreNotCalledAgain)
{
    event_queue queue;
    Seen seen;
    unsigned long self = 0;
    unsigned long added = 0;
    // Event 1 reaches just this callback, because the subscription added during its delivery
    // starts with the next event. Event 2 then goes to the added one alone, since this one has
    // removed itself. The id in self is set before the first raise, so the callback reads a
    // finished value.
    self = queue.register_external_callback<event_base>([&](unsigned long id, std::shared_ptr<event_base> event) {
        seen.add(id, id_of(event));
        // From the queue's own thread: neither call may wait for the delivery it is part of.
        added = subscribe<event_base>(queue, seen);
        queue.unregister_callback(self);
        // A flush here would wait for the very delivery that is running it, so it reports false at
        // once.
        EXPECT_FALSE(queue.flush());
    });
    queue.raise<dropped_frame_event>("cam", std::uint64_t{1});
    queue.raise<dropped_frame_event>("cam", std::uint64_t{2});
    ASSERT_TRUE(queue.flush());
    EXPECT_EQ(seen.subscription_ids, (std::vector<unsigned long>{self, added}));

    queue.unregister_callback(added);  // returns only when no delivery can reach it any more
    queue.raise<dropped_frame_event>("cam", std::uint64_t{3});
    ASSERT_TRUE(queue.flush());
    EXPECT_EQ(seen.ids.size(), 2U);
}

// Three events are raised: the first is delivered, the second is still pending when the queue
// stops, and the third comes after the stop. Hence one delivered and two dropped.
TEST(EventQueue, StopEndsTheThreadAndLaterEventsAreCountedAsDropped)
{
    event_queue queue;
    Gate delivering;
    Gate release;
    queue.register_external_callback<event_base>([&](unsigned long, std::shared_ptr<event_base>) {
        delivering.open();
        release.wait();
        queue.stop();  // on the queue's own thread: only asks the thread to end after this delivery
    });
    queue.raise<processing_event>();
    delivering.wait();
    queue.raise<processing_event>();  // still pending when the queue stops
    release.open();
    // The counters are read right after this call without a flush, so the running delivery must
    // have ended by the time it returns.
    queue.stop();
    queue.raise<processing_event>();
    EXPECT_EQ(queue.delivered_count(), 1U);
    EXPECT_EQ(queue.dropped_count(), 2U);
    EXPECT_FALSE(queue.flush());
}

TEST(EventQueue, ProcessWideQueueIsOneObject)
{
    // Two objects here would mean that a subscription made through one call misses events raised
    // through another.
    EXPECT_EQ(&halvex::get_event_queue(), &halvex::get_event_queue());
    Seen seen;
    subscribe<dropped_frame_event>(halvex::get_event_queue(), seen);
    halvex::get_event_queue().raise<dropped_frame_event>("cam", 5);
    ASSERT_TRUE(halvex::get_event_queue().flush());
    EXPECT_EQ(seen.ids, (std::vector<std::uint64_t>{5}));
}

}  // namespace
