#pragma once
// How a long-lived thread of one role (export, processing, "other", ...) is set up from the settings: scheduler and
// priority, name, processor set.

#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/common/settings_key.hpp>

namespace halvex::common {

/// The largest processor number a core-affinity setting may name.
inline constexpr unsigned core_bound = 10000;

/// The settings keys of one thread role.
struct thread_role_keys {
    const key_default<std::string, std::string>& core_affinity;
    const key_default<std::string, std::string>& scheduler;
    const key_default<std::string, int>& priority;
};

/// How the threads of a role are set up.
struct thread_role {
    int priority = 0;
    std::string scheduler;
    std::vector<unsigned> cores;  // empty: the processor set stays as it is
    bool usable = false;          // false when the settings could not be read: the thread is only named
};

/// Reads a role's settings. Read by the thread's owner before it starts the thread, so the settings store outlives
/// the thread. Never throws: an unusable setting is logged at warning and gives a role that is not `usable`.
HALVEX_EXPORT thread_role read_thread_role(const thread_role_keys& keys) noexcept;

/// Sets up the calling thread: scheduler and priority, then `name`, then processor set. Never throws: refusals by
/// the system are ignored, an unusable scheduler name or processor set is logged at warning.
HALVEX_EXPORT void apply_thread_role(const thread_role& role, const std::string& name) noexcept;

/// Reads a role's settings for threads that must run as configured or not at all: processor numbers are bounded
/// by this machine's hardware threads. Throws what reading the settings throws.
HALVEX_EXPORT thread_role read_hardware_thread_role(const thread_role_keys& keys);

/// Sets up the calling thread as `apply_thread_role` does, but a scheduler name that is none throws
/// std::out_of_range before anything is changed. Other refusals by the system are ignored.
HALVEX_EXPORT void apply_thread_role_or_throw(const thread_role& role, const std::string& name);

}  // namespace halvex::common
