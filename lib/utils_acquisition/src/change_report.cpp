/*
 * Holds one process-wide function pointer in an atomic; a report loads it once, so the pointer
 * tested for null is the one called even if another thread replaces it meanwhile.
 */
#include "change_report.hpp"

#include <atomic>

namespace halvex::acquisition {
namespace change_report_detail {
namespace {
std::atomic<void (*)()> observer{nullptr};
}  // namespace
}  // namespace change_report_detail

void set_change_observer(void (*observer)()) noexcept
{
    change_report_detail::observer.store(observer, std::memory_order_release);
}

void report_change() noexcept
{
    if (auto* const observer = change_report_detail::observer.load(std::memory_order_acquire)) {
        observer();
    }
}

}  // namespace halvex::acquisition
