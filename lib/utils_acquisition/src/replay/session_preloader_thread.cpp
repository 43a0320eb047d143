/*
 * Starts a thread that applies its scheduling role before it runs the given body, and holds the
 * caller on a promise until then, so a role that fails is thrown from start_preloader and the body
 * never runs.
 */
#include "replay_threads.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include <halvex/common/exceptions.hpp>

#include "thread_roles.hpp"

namespace halvex::acquisition {
std::thread start_preloader(std::function<void()> body)
{
    const common::thread_role& setup = other_role();
    std::promise<void> set_up;
    auto ready = set_up.get_future();
    std::thread thread([&setup, &set_up, body = std::move(body)] {
        try {
            common::apply_thread_role_or_throw(setup, "SessionPreloader");
        } catch (...) {
            set_up.set_exception(std::current_exception());
            return;
        }
        set_up.set_value();
        // `set_up` belongs to the starter, which may have returned by now.
        body();
    });
    try {
        ready.get();
    } catch (const std::out_of_range&) {
        // The thread has to be joined first: destroying a joinable std::thread ends the process.
        thread.join();
        throw common::exception_invalid_argument(
            "Unknown thread scheduler '" + setup.scheduler + "' in the setting other_thread_scheduler.", 1);
    } catch (...) {
        thread.join();
        throw;
    }
    return thread;
}

}  // namespace halvex::acquisition
