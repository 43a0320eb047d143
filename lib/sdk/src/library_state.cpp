/*
 * Keeps the library's life cycle in one atomic, so threads read and change it without a lock.
 */
#include "library_state.hpp"

#include <atomic>

namespace halvex::sdk {

namespace {
std::atomic<library_state> state{library_state::loaded};
}

library_state current_library_state() noexcept
{
    return state.load();
}

bool mark_library_running() noexcept
{
    library_state expected = library_state::loaded;
    // A failed exchange puts the state it found into `expected`, so a repeated start gives true
    // and a start after shut-down false.
    return state.compare_exchange_strong(expected, library_state::running) || expected == library_state::running;
}

void mark_library_shut_down() noexcept
{
    state.store(library_state::shut_down);
}

}  // namespace halvex::sdk
