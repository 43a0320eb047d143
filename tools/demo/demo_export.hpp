#pragma once
// The demo's export section: the processed measurement written as TIFF and ENVI files.

#include <filesystem>
#include <memory>
#include <ostream>

#include <halvex/data/fwd.hpp>

namespace halvex::demo {
/// Reads the measurement that the measurement section wrote under `out_dir`, exports it as TIFF in the layouts
/// Single, MultiChannel and MultiPage and as ENVI under `out_dir`/export, and lists the files. Throws what the
/// measurement file and the exporters throw.
void show_export(const std::filesystem::path& out_dir, std::ostream& out);

/// Exports `measurement` as a MultiChannel TIFF into `dir`/"tiff" and as ENVI into `dir`/"envi", and lists the
/// files. Throws what the exporters throw.
void export_tiff_and_envi(const std::shared_ptr<data::Measurement>& measurement, const std::filesystem::path& dir,
                          std::ostream& out);
}  // namespace halvex::demo
