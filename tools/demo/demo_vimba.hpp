#pragma once
// The demo's Allied Vision section: our simulation of an Allied Vision camera, driven like a real one through a
// calibration.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// Builds the stand-in's camera world with one BayerRG8 camera, loads the sample calibration with a primary "Vimba"
/// device in place of its simulated camera, takes 3 software-triggered frames, prints their ids and capture times,
/// and writes the last one's colour image into `out_dir`. Says plainly that the camera is simulated. With the vendor
/// API in place of the stand-in there is no world to build: the section says so and does nothing. Throws what the
/// calibration and the camera throw, exception_invalid_state when a frame does not come.
void show_vimba_camera(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
