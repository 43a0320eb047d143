#pragma once
// The demo's measurement section: a measurement written to a .qv3 file and read back.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// Writes a small measurement (raw frame, cube, camera record) into `out_dir`, plain and compressed, reads each
/// back and reports what came back. Throws what the measurement file throws.
void show_measurement(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
