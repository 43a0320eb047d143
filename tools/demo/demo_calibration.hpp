#pragma once
#include <ostream>

namespace halvex::demo {
/// Registers the modules as the library's init does, loads the sample calibration of the simulated product with
/// its delta (copied to "calibrations" beside the executable by the build) and prints its product, modes and
/// start script. Throws what loading throws.
void show_calibration(std::ostream& out);
}  // namespace halvex::demo
