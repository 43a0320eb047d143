#pragma once
// The demo's processing section: a processing context on the demo calibration, with a demo cubalizer.

#include <ostream>

namespace halvex::demo {
/// Installs the demo cubalizer into the simulated product of the demo calibration, sets dark, white and
/// spectral-radiance references of a 64 x 64 raw frame, processes one copy of a measurement in each capture mode
/// and prints the cubes and items; shows FlatFielding refused. Throws what the calibration and the context throw.
void show_processing(std::ostream& out);
}  // namespace halvex::demo
