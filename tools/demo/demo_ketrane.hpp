#pragma once
// The demo's KX407 section: the synthetic sample through a processing context.

#include <ostream>

namespace halvex::demo {
/// Processes a ramp frame of the generator's sample "kx407-synth" (beside the executable, made by the build)
/// through a processing context in raw mode, and prints the cube size and one spectrum beside the value computed by
/// hand. Throws what the calibration and the context throw.
void show_ketrane(std::ostream& out);
}  // namespace halvex::demo
