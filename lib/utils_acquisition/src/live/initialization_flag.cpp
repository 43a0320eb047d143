#include "initialization_flag.hpp"

#include "change_report.hpp"

namespace halvex::acquisition {

void initialization_flag::raise()
{
    {
        std::scoped_lock lock(mutex_);
        raised_.store(true);
    }
    changed_.notify_all();
    report_change();
}

bool initialization_flag::wait(const std::atomic<bool>& stop)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return raised_.load() || stop.load(); });
    return raised_.load();
}

void initialization_flag::wake_waiters() noexcept
{
    {
        std::scoped_lock lock(mutex_);  // a waiter between its test of `stop` and its sleep is woken too
    }
    changed_.notify_all();
}

}  // namespace halvex::acquisition
