// The write queue of session files: sequence-number order, gaps, the soft and hard limits and draining, with real
// producer and consumer threads.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/session_write_queue.hpp"

namespace halvex::data::detail {
namespace {

using Queue = SessionWriteQueue<std::uint64_t>;
using namespace std::chrono_literals;

struct Written {
    std::uint64_t sequence_no;
    std::uint64_t gap_first;
    std::uint64_t gap_count;
    bool late;
};

// Pops until the queue is closed and empty, as the writer thread does.
class Consumer {
public:
    explicit Consumer(Queue& queue)
        : thread_([this, &queue] {
              while (auto item = queue.pop()) {
                  {
                      std::scoped_lock lock(mutex_);
                      written_.push_back(Written{item->sequence_no, item->gap_first, item->gap_count, item->late});
                  }
                  queue.done(item->ticket);
              }
          })
    {
    }
    std::vector<Written> finish(Queue& queue)
    {
        queue.close();
        thread_.join();
        return written_;
    }
    std::vector<Written> snapshot()
    {
        std::scoped_lock lock(mutex_);
        return written_;
    }

private:
    std::mutex mutex_;  // guards written_
    std::vector<Written> written_;
    std::thread thread_;
};

std::vector<std::uint64_t> sequence_of(const std::vector<Written>& written)
{
    std::vector<std::uint64_t> out;
    for (const Written& w : written) {
        out.push_back(w.sequence_no);
    }
    return out;
}

TEST(SessionWriteQueue, HandsOutOfOrderArrivalsOutInSequence)
{
    Queue queue;
    queue.set_policy(QueuePolicy{true, 100, 100, 1000ms});
    Consumer consumer(queue);
    for (std::uint64_t seq : {1, 5, 3, 4, 2}) {
        ASSERT_TRUE(queue.push(seq, seq));
    }
    const auto written = consumer.finish(queue);
    EXPECT_EQ(sequence_of(written), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    for (const Written& w : written) {
        EXPECT_EQ(w.gap_count, 0U) << w.sequence_no;
        EXPECT_FALSE(w.late);
    }
}

TEST(SessionWriteQueue, ReportsMissingNumbersAsGapWhenClosing)
{
    Queue queue;
    for (std::uint64_t seq : {1, 2, 4, 8}) {
        ASSERT_TRUE(queue.push(seq, seq));
    }
    Consumer consumer(queue);
    const auto written = consumer.finish(queue);
    ASSERT_EQ(sequence_of(written), (std::vector<std::uint64_t>{1, 2, 4, 8}));
    EXPECT_EQ(written[2].gap_first, 3U);
    EXPECT_EQ(written[2].gap_count, 1U);
    EXPECT_EQ(written[3].gap_first, 5U);
    EXPECT_EQ(written[3].gap_count, 3U);
}

TEST(SessionWriteQueue, WritesPastAMissingNumberAtTheSoftLimit)
{
    Queue queue;
    queue.set_policy(QueuePolicy{true, 2, 10, 1000ms});
    ASSERT_TRUE(queue.push(1, 1));
    Consumer consumer(queue);
    ASSERT_TRUE(queue.push(5, 5));  // held back: 2 is expected
    ASSERT_TRUE(queue.push(6, 6));  // soft limit reached: 5 goes out after a gap
    queue.drain();
    const auto written = consumer.snapshot();
    ASSERT_EQ(sequence_of(written), (std::vector<std::uint64_t>{1, 5, 6}));
    EXPECT_EQ(written[1].gap_first, 2U);
    EXPECT_EQ(written[1].gap_count, 3U);
    consumer.finish(queue);
}

TEST(SessionWriteQueue, DrainWritesAHeldBackItem)
{
    Queue queue;
    Consumer consumer(queue);
    ASSERT_TRUE(queue.push(1, 1));
    ASSERT_TRUE(queue.push(3, 3));  // waits for 2, which never comes
    queue.drain();
    EXPECT_EQ(sequence_of(consumer.snapshot()), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(queue.size(), 0U);
    consumer.finish(queue);
}

TEST(SessionWriteQueue, LateArrivalIsStillHandedOut)
{
    Queue queue;
    Consumer consumer(queue);
    ASSERT_TRUE(queue.push(5, 5));
    queue.drain();
    ASSERT_TRUE(queue.push(4, 4));
    const auto written = consumer.finish(queue);
    ASSERT_EQ(sequence_of(written), (std::vector<std::uint64_t>{5, 4}));
    EXPECT_TRUE(written[1].late);
}

TEST(SessionWriteQueue, RefusesAtTheHardLimitWhenDropping)
{
    Queue queue;  // no consumer: nothing leaves the queue
    queue.set_policy(QueuePolicy{false, 1, 2, 0ms});
    EXPECT_TRUE(queue.push(1, 1));
    EXPECT_TRUE(queue.push(2, 2));   // above the soft limit, below the hard one
    EXPECT_FALSE(queue.push(3, 3));  // at the hard limit
    EXPECT_EQ(queue.size(), 2U);
    EXPECT_EQ(queue.refused(), 1U);
    Consumer consumer(queue);
    EXPECT_EQ(sequence_of(consumer.finish(queue)), (std::vector<std::uint64_t>{1, 2}));
}

TEST(SessionWriteQueue, BlockingProducersLoseNothingAndStayBelowTheHardLimit)
{
    Queue queue;
    queue.set_policy(QueuePolicy{true, 2, 3, 0ms});
    ASSERT_TRUE(queue.push(0, 0));
    constexpr std::uint64_t producers = 4;
    constexpr std::uint64_t per_producer = 50;
    std::vector<std::thread> threads;
    Consumer consumer(queue);
    std::uint64_t largest = 0;
    std::mutex largest_mutex;  // guards largest
    for (std::uint64_t p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (std::uint64_t i = 0; i < per_producer; ++i) {
                EXPECT_TRUE(queue.push(1 + p + i * producers, 0));
                std::scoped_lock lock(largest_mutex);
                largest = std::max(largest, queue.size());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const auto written = consumer.finish(queue);
    EXPECT_EQ(written.size(), 1 + producers * per_producer);
    EXPECT_EQ(queue.refused(), 0U);
    EXPECT_LE(largest, 3U);
    std::vector<bool> seen(1 + producers * per_producer, false);
    for (const Written& w : written) {
        ASSERT_LT(w.sequence_no, seen.size());
        EXPECT_FALSE(seen[w.sequence_no]) << "twice: " << w.sequence_no;
        seen[w.sequence_no] = true;
    }
}

TEST(SessionWriteQueue, SoftLimitAboveHardLimitCannotStallBlockedProducers)
{
    Queue queue;
    queue.set_policy(QueuePolicy{true, 10, 2, 0ms});
    Consumer consumer(queue);
    // 6 is never queued: without the soft limit falling back to the hard one, the consumer would hold 7 and 8
    // back and the producer of 9 would wait for ever.
    for (std::uint64_t seq : {5, 7, 8, 9}) {
        ASSERT_TRUE(queue.push(seq, seq));
    }
    EXPECT_EQ(sequence_of(consumer.finish(queue)), (std::vector<std::uint64_t>{5, 7, 8, 9}));
}

TEST(SessionWriteQueue, AbandonReleasesWaitingProducers)
{
    Queue queue;  // no consumer
    queue.set_policy(QueuePolicy{true, 1, 1, 0ms});
    ASSERT_TRUE(queue.push(1, 1));
    bool accepted = true;
    std::thread producer([&] { accepted = queue.push(2, 2); });  // waits for room that never comes
    EXPECT_GE(queue.abandon(), 1U);
    producer.join();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(queue.size(), 0U);
    queue.drain();  // nothing outstanding any more: returns at once
}

}  // namespace
}  // namespace halvex::data::detail
