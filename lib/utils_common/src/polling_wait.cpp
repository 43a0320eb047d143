/*
 * Blocks the calling thread by polling atomic flags, sleeping between looks instead of waiting for
 * a notification. The cancellable waits have no time limit and run until the flag or the cancel
 * flag ends them; the timed ones get a budget of sleeps. Each kind has one loop template, and the
 * inverted variants pass it a negated test.
 */
#include <halvex/common/polling_wait.hpp>

#include <thread>
#include <utility>

namespace halvex::common {
namespace {
template <typename Condition>
bool poll_until(Condition done, const std::atomic<bool>& cancel, std::chrono::milliseconds interval)
{
    for (;;) {
        // Cancel is looked at first, so it wins when both flags are set. A sleep in progress is
        // not cut short by it.
        if (cancel.load())
            return false;
        if (done())
            return true;
        // An interval of 0 or less polls without pause and keeps a core busy.
        if (interval.count() > 0)
            std::this_thread::sleep_for(interval);  // resumes its remainder after a signal
    }
}

template <typename Condition>
bool poll_tries(Condition done, std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
{
    if (interval.count() <= 0)
        return done();  // no number of tries can be computed; a single look is the honest answer
    // Dividing durations gives a truncated plain count: 100 ms / 30 ms is 3 sleeps, so 90 ms. Time
    // spent outside the sleeps is not counted.
    auto tries = timeout / interval;
    while (!done() && tries > 0) {
        std::this_thread::sleep_for(interval);
        --tries;
    }
    return tries > 0;
}
}  // namespace

bool wait_or_cancel(const std::atomic<bool>& flag, const std::atomic<bool>& cancel, std::chrono::milliseconds interval)
{
    return poll_until([&] { return flag.load(); }, cancel, interval);
}

bool wait_or_cancel(std::atomic<bool>& flag, std::atomic<bool>& cancel, std::chrono::milliseconds interval)
{
    // as_const selects the const overload; without it this function would call itself without end.
    return wait_or_cancel(std::as_const(flag), std::as_const(cancel), interval);
}

bool wait_or_cancel_inv(const std::atomic<bool>& flag, const std::atomic<bool>& cancel,
                        std::chrono::milliseconds interval)
{
    return poll_until([&] { return !flag.load(); }, cancel, interval);
}

bool wait_or_cancel_inv(std::atomic<bool>& flag, std::atomic<bool>& cancel, std::chrono::milliseconds interval)
{
    return wait_or_cancel_inv(std::as_const(flag), std::as_const(cancel), interval);
}

bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
{
    return poll_tries([&] { return flag.load(); }, timeout, interval);
}

bool wait_for(std::atomic<bool>& flag, std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
{
    return wait_for(std::as_const(flag), timeout, interval);
}

bool wait_for_inv(const std::atomic<bool>& flag, std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
{
    return poll_tries([&] { return !flag.load(); }, timeout, interval);
}

bool wait_for_inv(std::atomic<bool>& flag, std::chrono::milliseconds timeout, std::chrono::milliseconds interval)
{
    return wait_for_inv(std::as_const(flag), timeout, interval);
}
}  // namespace halvex::common
