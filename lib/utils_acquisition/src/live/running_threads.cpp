#include "running_threads.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "change_report.hpp"

namespace halvex::acquisition {
namespace running_threads_detail {
namespace {
std::atomic<std::size_t> running{0};

/// Counted in when made, out when the last copy of the body goes.
struct count {
    count() noexcept { running.fetch_add(1); }
    count(const count&) = delete;
    count& operator=(const count&) = delete;
    ~count()
    {
        running.fetch_sub(1);
        report_change();
    }
};
}  // namespace
}  // namespace running_threads_detail

std::function<void()> counted_thread_body(std::function<void()> body)
{
    return [body = std::move(body), counted = std::make_shared<running_threads_detail::count>()]() mutable {
        body();
        body = nullptr;  // what the body holds goes before the count does
    };
}

std::size_t running_threads() noexcept
{
    return running_threads_detail::running.load();
}

}  // namespace halvex::acquisition
