/*
 * Checks the waits that poll atomic flags. The wait_or_cancel calls end when the flag has the
 * wanted state or cancel is set, and wait_for gives up after as many tries as whole intervals fit
 * into the timeout; the _inv forms wait for false instead of true.
 */
#include <halvex/common/polling_wait.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace {
namespace hc = halvex::common;
using namespace std::chrono_literals;

TEST(WaitOnFlags, CancelWinsOverFlag)
{
    std::atomic<bool> flag{true};
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(hc::wait_or_cancel(flag, cancel, 1ms));
    cancel = false;
    EXPECT_TRUE(hc::wait_or_cancel(flag, cancel, 1ms));
    flag = false;
    EXPECT_TRUE(hc::wait_or_cancel_inv(std::as_const(flag), std::as_const(cancel), 0ms));
}

TEST(WaitOnFlags, SeesFlagSetByAnotherThread)
{
    std::atomic<bool> flag{false};
    std::atomic<bool> cancel{false};
    std::atomic<bool> cleared{true};
    // Declared after the flags it writes: the jthread is destroyed first and joins, so the flags
    // outlive the thread.
    std::jthread setter([&] {
        flag = true;
        cleared = false;
    });
    EXPECT_TRUE(hc::wait_or_cancel(flag, cancel, 1ms));
    EXPECT_TRUE(hc::wait_or_cancel_inv(cleared, cancel, 1ms));
}

TEST(WaitOnFlags, WaitForCountsWholeTries)
{
    std::atomic<bool> set{true};
    std::atomic<bool> unset{false};
    EXPECT_TRUE(hc::wait_for(set, 10ms, 1ms));
    EXPECT_FALSE(hc::wait_for(set, 0ms, 1ms));  // no try fits into the timeout
    EXPECT_FALSE(hc::wait_for(unset, 3ms, 1ms));
    EXPECT_TRUE(hc::wait_for_inv(unset, 10ms, 1ms));
    EXPECT_FALSE(hc::wait_for_inv(set, 2ms, 1ms));
    EXPECT_TRUE(hc::wait_for(set, 5ms, 0ms));  // no interval: one look
    EXPECT_FALSE(hc::wait_for(unset, 5ms, -1ms));
}
}  // namespace
