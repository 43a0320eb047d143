#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace halvex::acquisition {

/// Scheduling of one thread role, read from the settings once per process.
struct thread_setup {
    std::uint8_t priority = 0;
    std::string scheduler;
    std::vector<unsigned> cores;  ///< empty: the affinity stays as it is
};

/// "device_communication_thread_*": initialization, session-setting applier and update threads.
const thread_setup& device_communication_role();
/// "high_priority_processing_thread_*": data handler and capture threads.
const thread_setup& data_handler_role();
/// "other_thread_*": the session replay context's preloader.
const thread_setup& other_role();

/// Sets up the calling thread: priority and scheduler, then cores, then `name`. Throws std::out_of_range for a
/// scheduler name the scheduler table lacks.
void apply_thread_setup(const thread_setup& setup, const std::string& name);

}  // namespace halvex::acquisition
