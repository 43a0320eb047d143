/*
 * Ties the common thread-role code to the settings of the role "other": one function reads them
 * into a value, the other applies such a value.
 */
#include "worker_thread_setup.hpp"

#include <halvex/common/settings_keys.hpp>

namespace halvex::cuda::data::detail {
thread_settings read_other_thread_settings()
{
    namespace keys = common::literals_settings_file;
    // The keys are matched by position: affinity, scheduler, priority.
    return common::read_thread_role(
        {keys::other_thread_core_affinity, keys::other_thread_sched, keys::other_thread_prio});
}

void setup_thread(const thread_settings& settings, const std::string& name)
{
    common::apply_thread_role(settings, name);
}
}  // namespace halvex::cuda::data::detail
