#pragma once
// Where the user's data goes, and the names of files derived from measurements.
#include <chrono>
#include <filesystem>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex {
/// The value of "HOME" as a path. Throws exception_environment_variable_not_found when it is not set.
HALVEX_EXPORT std::filesystem::path get_home_path();
}  // namespace halvex

namespace halvex::impl {
/// The directory below which the user data folder is made: the home directory.
HALVEX_EXPORT std::filesystem::path get_user_dir_path();
}  // namespace halvex::impl

namespace halvex::common {
/// The user data directory, created when needed: the setting "measurement_dir", else
/// HOME/"Halvex", else the working directory's "Halvex" (each failed candidate logged at error).
/// Throws exception_filesystem when none of them can be made.
HALVEX_EXPORT std::filesystem::path get_halvex_user_path();
/// The UTC day of the time point as a relative path "YYYY_MM_DD".
HALVEX_EXPORT std::filesystem::path
get_daily_based_user_dir(std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> time);
/// `get_halvex_user_path()` joined with the day's folder; the day's folder is not created.
HALVEX_EXPORT std::filesystem::path
get_daily_based_user_path(std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> time);

/// A base name for files derived from a measurement: the file name up to its first point, followed by
/// "_" and the tag unless the whole file name already contains the tag.
HALVEX_EXPORT std::string produce_clean_measurement_name(std::filesystem::path path, std::string tag);

/// The path whose narrow form is the UTF-8 text of a wide (UTF-16 or UCS-4) string. Throws
/// std::range_error for text that does not convert.
HALVEX_EXPORT std::filesystem::path to_path_secure(const std::wstring& text);
/// The wide text (one element per code point) of the path's UTF-8 form. Throws std::range_error for
/// a path that is not UTF-8.
HALVEX_EXPORT std::wstring to_wstring_secure(const std::filesystem::path& path);

/// ".so"
HALVEX_EXPORT std::string get_shared_lib_extension();
/// ".a"
HALVEX_EXPORT std::string get_static_lib_extension();
/// The empty text: executables carry no extension here.
HALVEX_EXPORT std::string get_executable_extension();
}  // namespace halvex::common
