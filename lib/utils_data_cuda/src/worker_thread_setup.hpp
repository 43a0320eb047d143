#pragma once
#include <string>

#include <halvex/common/thread_role.hpp>

namespace halvex::cuda::data::detail {
/// How a thread of the role "other" is to be set up.
using thread_settings = common::thread_role;

/// Reads "other_thread_priority", "other_thread_scheduler" and "other_thread_core_affinity". Read by the thread's
/// owner before it starts the thread, so the settings store outlives the thread. A failure is logged at warning.
thread_settings read_other_thread_settings();

/// Sets up the calling thread: scheduler and priority, then `name`, then processor set. Refusals by the operating
/// system are ignored; an unusable scheduler name is logged at warning.
void setup_thread(const thread_settings& settings, const std::string& name);
}  // namespace halvex::cuda::data::detail
