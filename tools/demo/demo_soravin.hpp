#pragma once
// The demo's VN407 section: the synthetic Soravin sample through a processing context.

#include <ostream>

namespace halvex::demo {
/// Loads the sample "vn407-synth" beside the executable, processes a ramp frame in raw mode through a processing
/// context and prints the cube's size and one pixel's spectrum beside the values computed by hand. Throws what the
/// calibration and the context throw, and exception_invalid_state when no cube results.
void show_soravin(std::ostream& out);
}  // namespace halvex::demo
