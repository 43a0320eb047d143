#pragma once
#include <filesystem>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::data {
/// Finds the calibration file `file_name` in the legacy layout: "./" + name in the working directory first; then,
/// from `start_folder` upwards, at each level its "Calibration" folder before the level itself. Only a bare name
/// "init_" + 32 lower-case hexadecimal digits + ".daq" or ".xml" is looked up: the name comes from a measurement
/// file. Throws std::filesystem::filesystem_error "File not found" (paths `file_name` and `start_folder`) for
/// another name or when no level holds it. Thread-safe.
HALVEX_EXPORT std::filesystem::path find_calib_file_path(const std::string& file_name,
                                                         const std::filesystem::path& start_folder);
}  // namespace halvex::data
