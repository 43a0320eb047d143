#pragma once
#include <filesystem>
#include <string>

#include <halvex/common/export.hpp>

// The library recognises its own files by their extensions alone, compared without regard to case.
namespace halvex::common::literals_filesystem {
inline const std::string measurement_file_extension = "QV3";
inline const std::string session_file_extension = "QV3S";
inline const std::string session_file_extension2 = "QV3C";  // the calibration container
inline const std::string settings_file_extension = "settings";
}  // namespace halvex::common::literals_filesystem

namespace halvex::common {
/// The codes of `get_file_type`.
namespace file_type {
inline constexpr int directory = 0;
inline constexpr int measurement = 1;
inline constexpr int session = 2;  // a session file or a calibration container
inline constexpr int settings = 3;
inline constexpr int missing = 4;
inline constexpr int other = 5;
}  // namespace file_type

/// Whether the path's extension is `extension` ("qv3" and ".qv3" alike), ignoring case. An extension with
/// characters outside those of `contains_special_chars` never matches. Never throws; does not look at the disk.
HALVEX_EXPORT bool is_extension(const std::filesystem::path& path, const std::string& extension);
/// A measurement file: extension "QV3".
HALVEX_EXPORT bool is_measurement_file(const std::filesystem::path& path);
/// A session file or calibration container: extension "QV3S" or "QV3C".
HALVEX_EXPORT bool is_session_file(const std::filesystem::path& path);
/// A settings file: extension "settings".
HALVEX_EXPORT bool is_settings_file(const std::filesystem::path& path);
/// A code of `file_type`: an existing directory (links followed) first, then the extension tests, then whether
/// anything exists at the path. Throws std::filesystem::filesystem_error when the status query fails for another
/// reason than a missing path.
HALVEX_EXPORT int get_file_type(const std::filesystem::path& path);
}  // namespace halvex::common
