/*
 * Starts the context's threads, wrapping each body so that it is counted while it runs, and joins
 * them in a fixed order.
 */
#include "context_threads.hpp"

#include <utility>

#include "running_threads.hpp"

namespace halvex::acquisition {

void context_threads::start_initialization(std::function<void()> body)
{
    initialization_ = std::thread(counted_thread_body(std::move(body)));
}

void context_threads::start_data_handler(std::function<void()> body)
{
    data_handler_ = std::thread(counted_thread_body(std::move(body)));
}

void context_threads::start_session_setting_applier(std::function<void()> body)
{
    session_setting_applier_ = std::thread(counted_thread_body(std::move(body)));
}

void context_threads::start_worker(std::function<void()> body)
{
    workers_.start(counted_thread_body(std::move(body)));
}

// The joinable check passes over threads never started or already joined. Workers come last, so
// those that the three fixed threads start before ending are joined too.
void context_threads::join_all() noexcept
{
    for (auto* thread : {&initialization_, &session_setting_applier_, &data_handler_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    workers_.join_all();
}

}  // namespace halvex::acquisition
