#pragma once
// A hook the acquisition contexts call after a change of their state that nothing else announces (the initialized
// flag, the script runners' count, a thread's end, a trigger record handled, a replayed frame numbered), so that a test
// can wait for the state on a condition instead of polling it.
namespace halvex::acquisition {

/// Called after each such change, on the thread that made it, never under a lock of the contexts. Process-wide, none
/// by default; it must not block.
void set_change_observer(void (*observer)()) noexcept;
/// Calls the observer, if there is one.
void report_change() noexcept;

/// Reports a change when it goes out of scope, on every path.
struct change_reported_at_exit {
    change_reported_at_exit() = default;
    change_reported_at_exit(const change_reported_at_exit&) = delete;
    change_reported_at_exit& operator=(const change_reported_at_exit&) = delete;
    ~change_reported_at_exit() { report_change(); }
};

}  // namespace halvex::acquisition
