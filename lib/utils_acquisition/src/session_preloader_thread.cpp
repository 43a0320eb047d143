/*
 * Reads one thread role from the settings and starts a thread that applies it before running the
 * given body. The new thread reports through a promise while start_preloader blocks, so the caller
 * gets either a thread that is set up or an exception. The role is a function-local static, so the
 * reference the thread captures stays valid.
 */
#include "replay_threads.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/range_selection.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_tools.hpp>

#include "thread_setup.hpp"

namespace halvex::acquisition {
namespace {
/// The "other_thread_*" role, each part read once per process when first needed.
const thread_setup& other_role()
{
    // If the lambda throws, the static stays uninitialized and the next call reads the settings
    // again.
    static const thread_setup setup = [] {
        const auto& settings = common::settings_file::instance("");
        thread_setup read;
        read.priority = static_cast<std::uint8_t>(settings.get(common::literals_settings_file::other_thread_prio));
        read.scheduler = settings.get(common::literals_settings_file::other_thread_sched);
        // hardware_concurrency may return 0 when the count is unknown; the selection then works
        // with one core.
        const unsigned hardware_threads = std::max(1u, std::thread::hardware_concurrency());
        read.cores = common::range_selection(settings.get(common::literals_settings_file::other_thread_core_affinity),
                                             hardware_threads)
                         .get_selection();
        return read;
    }();
    return setup;
}
}  // namespace

std::thread start_preloader(std::function<void()> body)
{
    const thread_setup& setup = other_role();
    std::promise<void> set_up;
    auto ready = set_up.get_future();
    std::thread thread([&setup, &set_up, body = std::move(body)] {
        try {
            apply_thread_setup(setup, "SessionPreloader");
        } catch (...) {
            // An exception leaving the thread function would call std::terminate, so it travels to
            // the starter, where get() rethrows it.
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
