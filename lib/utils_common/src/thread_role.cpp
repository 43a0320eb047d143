/*
 * Turns thread settings into a thread_role and puts such a role on the calling thread. Both
 * readers go through read_role and differ in the processor count that bounds the core selection
 * and in what becomes of errors; both appliers use the same three detail calls. read_thread_role
 * and apply_thread_role catch exceptions and carry on, while read_hardware_thread_role and
 * apply_thread_role_or_throw let them reach the caller.
 */
#include <halvex/common/thread_role.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>

#include <halvex/common/log.hpp>
#include <halvex/common/range_selection.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_tools.hpp>

namespace halvex::common {
namespace {
thread_role read_role(const thread_role_keys& keys, unsigned processors)
{
    const settings_file& settings = settings_file::instance("");
    thread_role role;
    role.priority = settings.get(keys.priority);
    role.scheduler = settings.get(keys.scheduler);
    role.cores = range_selection(settings.get(keys.core_affinity), processors).get_selection();
    // Set last: a setting that cannot be read or converted throws before this, so a role marked
    // usable here is complete.
    role.usable = true;
    return role;
}
}  // namespace

thread_role read_thread_role(const thread_role_keys& keys) noexcept
{
    thread_role role;
    try {
        role = read_role(keys, core_bound);
    } catch (const std::exception& e) {
        role = thread_role{};
        log_warning("The thread settings of '" + keys.scheduler.id +
                    "' and its role are unusable, defaults apply: " + e.what());
    } catch (...) {
        role = thread_role{};
    }
    return role;
}

void apply_thread_role(const thread_role& role, const std::string& name) noexcept
{
    try {
        if (role.usable) {
            // This inner handler covers priority and scheduler alone, so a bad scheduler name
            // still lets the thread name and core affinity be set below.
            try {
                // Just the low byte of the priority is passed on: 300 arrives as 44.
                detail::setOwnThreadPriorityInternal(static_cast<std::uint8_t>(role.priority & 0xff), role.scheduler);
            } catch (const std::exception& e) {
                // An unknown scheduler name leaves the thread's scheduling as it was; the thread still works.
                log_warning("Thread " + name + " keeps its scheduling, the scheduler setting is unusable: " + e.what());
            }
        }
        detail::setOwnThreadNameInternal(name);
        if (role.usable) {
            detail::setOwnThreadCoreAffinityInternal(role.cores);
        }
    } catch (const std::exception& e) {
        log_warning("Thread " + name + " keeps its inherited set-up: " + e.what());
    } catch (...) {
        log_warning("Thread " + name + " keeps its inherited set-up.");
    }
}

thread_role read_hardware_thread_role(const thread_role_keys& keys)
{
    // hardware_concurrency returns 0 when the count is unknown; the bound is then 1.
    return read_role(keys, std::max(1U, std::thread::hardware_concurrency()));
}

void apply_thread_role_or_throw(const thread_role& role, const std::string& name)
{
    detail::setOwnThreadPriorityInternal(static_cast<std::uint8_t>(role.priority & 0xff), role.scheduler);
    detail::setOwnThreadNameInternal(name);
    detail::setOwnThreadCoreAffinityInternal(role.cores);
}

}  // namespace halvex::common
