#include <halvex/common/thread_role.hpp>

#include <cstdint>
#include <exception>

#include <halvex/common/log.hpp>
#include <halvex/common/range_selection.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_tools.hpp>

namespace halvex::common {

thread_role read_thread_role(const thread_role_keys& keys) noexcept
{
    thread_role role;
    try {
        const settings_file& settings = settings_file::instance("");
        role.priority = settings.get(keys.priority);
        role.scheduler = settings.get(keys.scheduler);
        role.cores = range_selection(settings.get(keys.core_affinity), core_bound).get_selection();
        role.usable = true;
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
            try {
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

}  // namespace halvex::common
