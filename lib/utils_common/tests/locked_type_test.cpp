/*
 * Tests how locked_type guards a value: reading or writing goes through an accessor that holds the
 * lock until it is destroyed. A second request from the holding thread is refused with an
 * exception, while another thread waits, or gives up after a timeout if it passed one. The block
 * scopes and temporaries therefore decide when the lock is free.
 */
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/locked_type.hpp>

namespace {
using halvex::common::locked_type;

TEST(LockedType, SecondAccessorOfTheHoldingThreadIsRefused)
{
    auto value = locked_type<int>::make_shared();
    {
        auto held = value->get_mutable_accessor();
        *held = 4;
        EXPECT_THROW(value->get_accessor(), halvex::common::exception_lock_error);
        EXPECT_THROW(value->get_mutable_accessor(), halvex::common::exception_lock_error);
        EXPECT_EQ(*held, 4);  // the first accessor still holds the value
    }
    EXPECT_EQ(*value->get_accessor(), 4);  // released: a new request succeeds at once
}

TEST(LockedType, AnotherThreadGetsTheLockAfterTheHolderReleasesIt)
{
    auto value = locked_type<int>::make_shared();
    std::promise<void> asked;
    // Lives outside the block so that get is called after held is gone; waiting for the result
    // inside would block both threads for good.
    std::future<int> seen;
    {
        auto held = value->get_mutable_accessor();
        seen = std::async(std::launch::async, [&] {
            asked.set_value();
            auto access = value->get_mutable_accessor();  // waits for the holder, never refused
            return ++*access;
        });
        // Ensures the task is running before 10 is stored. Whether it already waits for the lock
        // does not matter: it finds 10 and returns 11 either way.
        asked.get_future().wait();
        *held = 10;
    }
    EXPECT_EQ(seen.get(), 11);
    EXPECT_EQ(*value->get_accessor(), 11);
}

TEST(LockedType, TimedRequestFailsWhileAnotherThreadHoldsTheLock)
{
    auto value = locked_type<int>::make_shared();
    auto held = value->get_mutable_accessor();
    auto outcome = std::async(std::launch::async, [&] {
        try {
            // The outer accessor stays alive until the test ends, so these 5 milliseconds must run
            // out.
            value->get_mutable_accessor(std::chrono::milliseconds(5));
            return false;
        } catch (const halvex::common::exception_lock_timeout&) {
            return true;
        }
    });
    EXPECT_TRUE(outcome.get());
}

TEST(LockedType, EmptyValueIsRefusedAndLeavesTheLockFree)
{
    locked_type<int> empty(nullptr);
    EXPECT_THROW(empty.get_accessor(), halvex::common::exception_invalid_argument);
    auto other_thread = std::async(std::launch::async, [&] {
        try {
            empty.get_mutable_accessor();
        } catch (const halvex::common::exception_invalid_argument&) {
            return true;  // refused for the empty value, not blocked by a lock left held
        }
        return false;
    });
    EXPECT_TRUE(other_thread.get());
}

TEST(LockedType, ConcurrentWritersLoseNoUpdate)
{
    auto value = locked_type<long>::make_shared();
    constexpr int threads = 8, rounds = 2000;
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&] {
                for (int i = 0; i < rounds; ++i) {
                    // The temporary accessor lives to the end of the statement, so read, increment
                    // and write happen under one lock; 8 * 2000 additions give 16000.
                    ++*value->get_mutable_accessor();
                }
            });
        }
    }
    EXPECT_EQ(*value->get_accessor(), long{threads} * rounds);
}
}  // namespace
