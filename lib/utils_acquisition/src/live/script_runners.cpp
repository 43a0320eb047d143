/*
 * Ties the discard flag to the number of runners: starts and ends change both under one mutex, so
 * a start cannot slip between another runner's count and its flag change.
 */
#include "script_runners.hpp"

#include "change_report.hpp"

namespace halvex::acquisition {

void script_runners::started()
{
    {
        std::scoped_lock lock(mutex_);
        ++active_;
        discard_.store(true);
    }
    report_change();
}

void script_runners::finished(bool stopping) noexcept
{
    {
        std::scoped_lock lock(mutex_);
        --active_;
        // With two runners, the first end leaves 1 and the flag stays up.
        if (active_ == 0 && !stopping) {
            discard_.store(false);
        }
    }
    report_change();
}

void script_runners::clear_when_idle()
{
    {
        std::scoped_lock lock(mutex_);
        if (active_ == 0) {
            discard_.store(false);
        }
    }
    report_change();
}

std::size_t script_runners::at_work() const
{
    std::scoped_lock lock(mutex_);
    return active_;
}

}  // namespace halvex::acquisition
