#pragma once
// The demo's export section: the processed measurement written as TIFF and ENVI files.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// Reads the measurement that the measurement section wrote under `out_dir`, exports it as TIFF in the layouts
/// Single, MultiChannel and MultiPage and as ENVI under `out_dir`/export, and lists the files. Throws what the
/// measurement file and the exporters throw.
void show_export(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
