#pragma once
// The demo's processing section: the first real cubes, from the simulated camera of the synthetic Delvane sample
// through the Delvane1 module.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// On the synthetic Delvane sample beside the executable: sets a generator dark on a processing context, captures
/// one measurement in mode Software from the sample's simulated camera and processes copies of it in every capture
/// mode (those the sample does not offer yet are refused), printing each cube's size, wavelengths and flag counts;
/// saves the raw cube as `out_dir`/"delvane1_raw.qv3" and exports it as TIFF and ENVI into
/// `out_dir`/"export"/"delvane1"; last processes a generator frame of flat channels and prints a voxel beside its
/// analytic value. Throws exception_invalid_state when a step fails, and what calibration, acquisition and
/// exporters throw.
void show_processing(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
