#pragma once
#include <string>

namespace halvex::cuda::data::detail {
/// Sets up the calling thread for the role "other": scheduler and priority, then `name`, then processor set,
/// from the settings "other_thread_priority", "other_thread_scheduler" and "other_thread_core_affinity".
/// Refusals by the operating system are ignored.
void setup_other_thread(const std::string& name);
}  // namespace halvex::cuda::data::detail
