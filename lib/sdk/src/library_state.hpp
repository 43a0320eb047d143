#pragma once

namespace halvex::sdk {

/// Where the library is in its life cycle. `shut_down` is final.
enum class library_state {
    loaded,
    running,
    shut_down
};

/// The current state; read by every call frame, so an atomic load.
library_state current_library_state() noexcept;
/// Moves to `running`; false when the library is shut down already.
bool mark_library_running() noexcept;
/// Moves to `shut_down` for the rest of the process.
void mark_library_shut_down() noexcept;

}  // namespace halvex::sdk
