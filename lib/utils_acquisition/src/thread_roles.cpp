#include "thread_roles.hpp"

#include <halvex/common/settings_keys.hpp>

namespace halvex::acquisition {
namespace {
namespace keys = common::literals_settings_file;
}  // namespace

// Each role is read on first use; a failed read throws and is tried again on the next use.
const common::thread_role& device_communication_role()
{
    static const common::thread_role role = common::read_hardware_thread_role(
        {keys::device_thread_core_affinity, keys::device_thread_sched, keys::device_thread_prio});
    return role;
}

const common::thread_role& data_handler_role()
{
    static const common::thread_role role = common::read_hardware_thread_role(
        {keys::high_prio_thread_core_affinity, keys::high_prio_thread_sched, keys::high_prio_thread_prio});
    return role;
}

const common::thread_role& other_role()
{
    static const common::thread_role role = common::read_hardware_thread_role(
        {keys::other_thread_core_affinity, keys::other_thread_sched, keys::other_thread_prio});
    return role;
}

}  // namespace halvex::acquisition
