#pragma once
#include <chrono>

#include <halvex/common/export.hpp>

namespace halvex::mods::baumer {

/// The pauses of every Baumer link: between two discovery passes and between two connection attempts.
struct link_timing {
    std::chrono::milliseconds discovery_pause{500};
    std::chrono::milliseconds reconnect_pause{1000};
};

/// The pauses links use from now on (links that are pausing finish their current pause). Thread-safe.
HALVEX_EXPORT void set_link_timing(link_timing timing);
/// The pauses in force. Thread-safe.
HALVEX_EXPORT link_timing get_link_timing();

}  // namespace halvex::mods::baumer
