#pragma once
// The three roles of the acquisition road's threads, read from the settings once per process. Each thread sets
// itself up with common::apply_thread_role_or_throw as it starts.
#include <halvex/common/thread_role.hpp>

namespace halvex::acquisition {

/// "device_communication_thread_*": initialization, session-setting applier and update threads.
const common::thread_role& device_communication_role();
/// "high_priority_processing_thread_*": data handler and capture threads.
const common::thread_role& data_handler_role();
/// "other_thread_*": the session replay context's preloader.
const common::thread_role& other_role();

}  // namespace halvex::acquisition
