#pragma once
// The demo's acquisition section: a live acquisition context over the sample calibration's simulated camera.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// Creates a live acquisition context from the sample calibration (copied to "calibrations" beside the executable
/// by the build), waits until it is initialized, switches from Software to Internal and back, and prints the
/// hardware state, the settings and the capabilities of each mode it is in. Then captures one measurement in
/// Software mode and records two seconds in Internal mode, saving each into `out_dir`/"acquisition" and printing
/// its file name, frame id and integration time. Throws what the calibration and the context throw,
/// exception_invalid_state when the context does not come up, a switch or the capture is not answered, or
/// internal triggering delivers nothing.
void show_acquisition(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
