#pragma once
// The threads the live contexts start, counted while their bodies run: a thread's end shows in no other state, and
// an update thread may outlive its context.
#include <cstddef>
#include <functional>

namespace halvex::acquisition {

/// `body`, counted as running from now until it has returned and let go of what it holds (or, never run, is
/// destroyed); its end is reported as a change (change_report.hpp). Run it once.
std::function<void()> counted_thread_body(std::function<void()> body);
/// Thread bodies of all live contexts that have not ended yet.
std::size_t running_threads() noexcept;

}  // namespace halvex::acquisition
