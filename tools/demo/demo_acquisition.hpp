#pragma once
// The demo's acquisition section: a live acquisition context over the sample calibration's simulated camera.

#include <ostream>

namespace halvex::demo {
/// Creates a live acquisition context from the sample calibration (copied to "calibrations" beside the executable
/// by the build), waits until it is initialized, switches from Software to Internal and back, and prints the
/// hardware state, the settings and the capabilities of each mode it is in. Throws what the calibration and the
/// context throw, exception_invalid_state when the context does not come up or a switch is not answered.
void show_acquisition(std::ostream& out);
}  // namespace halvex::demo
