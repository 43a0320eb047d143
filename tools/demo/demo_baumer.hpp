#pragma once
// The demo's Baumer section: our simulation of a Baumer camera, driven like a real one through a calibration.

#include <ostream>

namespace halvex::demo {
/// Builds the stand-in's camera world with one camera, loads the sample calibration with a primary "Baumer2" device
/// in place of its simulated camera, and takes 3 software-triggered frames and 1 s on the camera's clock, printing
/// ids, capture and integration times. Says plainly that the camera is simulated. With the vendor SDK in place of
/// the stand-in there is no world to build: the section says so and does nothing. Throws what the calibration and
/// the camera throw.
void show_baumer_camera(std::ostream& out);
}  // namespace halvex::demo
