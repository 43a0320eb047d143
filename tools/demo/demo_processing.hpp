#pragma once
// The demo's processing section: processing contexts of the C interface on the demo calibration, with a demo
// cubalizer.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// Keeps the demo calibration alive through the calibration cache and installs the demo cubalizer into its
/// simulated product; then, through the C interface, sets dark, white and spectral-radiance references of 64 x 64
/// raw frames, processes one copy of a measurement in each capture mode, saves each under `out_dir`/"processed" and
/// prints its cube and items (FlatFielding is refused); last builds a context from a session file that stores a
/// dark and a white. Writes its input files into `out_dir`/"processing". Throws exception_invalid_state with the
/// last error when a C call fails, and what the calibration throws.
void show_processing(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
