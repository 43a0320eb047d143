/*
 * Reads the three thread roles from the settings and applies a role to the thread that asks for
 * it. Each role function fills its own static on first use through read_setup, so a setting
 * changed after that has no effect on the role. The returned references stay valid for the rest of
 * the process, and apply_thread_setup takes such a role from within the thread it is meant for.
 */
#include "thread_setup.hpp"

#include <algorithm>
#include <thread>

#include <halvex/common/range_selection.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_tools.hpp>

namespace halvex::acquisition {
namespace {
thread_setup read_setup(const common::key_default<std::string, int>& priority,
                        const common::key_default<std::string, std::string>& scheduler,
                        const common::key_default<std::string, std::string>& cores)
{
    const auto& settings = common::settings_file::instance("");
    thread_setup setup;
    setup.priority = static_cast<std::uint8_t>(settings.get(priority));
    setup.scheduler = settings.get(scheduler);
    // The standard allows a count of 0 for unknown; at least one core keeps the range from being
    // empty.
    const unsigned hardware_threads = std::max(1u, std::thread::hardware_concurrency());
    setup.cores = common::range_selection(settings.get(cores), hardware_threads).get_selection();
    return setup;
}
}  // namespace

const thread_setup& device_communication_role()
{
    // Threads that arrive here together wait for a single read. A read that throws leaves the
    // static unset, and the next call tries again.
    static const thread_setup setup = read_setup(common::literals_settings_file::device_thread_prio,
                                                 common::literals_settings_file::device_thread_sched,
                                                 common::literals_settings_file::device_thread_core_affinity);
    return setup;
}

const thread_setup& data_handler_role()
{
    static const thread_setup setup = read_setup(common::literals_settings_file::high_prio_thread_prio,
                                                 common::literals_settings_file::high_prio_thread_sched,
                                                 common::literals_settings_file::high_prio_thread_core_affinity);
    return setup;
}

const thread_setup& other_role()
{
    static const thread_setup setup = read_setup(common::literals_settings_file::other_thread_prio,
                                                 common::literals_settings_file::other_thread_sched,
                                                 common::literals_settings_file::other_thread_core_affinity);
    return setup;
}

void apply_thread_setup(const thread_setup& setup, const std::string& name)
{
    // This step comes first and may throw for an unknown scheduler; the cores and the name are
    // then left as they were.
    common::detail::setOwnThreadPriorityInternal(setup.priority, setup.scheduler);
    common::setOwnThreadCoreAffinity(setup.cores);
    common::setOwnThreadName(name);
}

}  // namespace halvex::acquisition
