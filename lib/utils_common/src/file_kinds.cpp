/*
 * Classifies paths by extension and, for directories, by what stands on disk. The kind checks all
 * go through is_extension, which ignores case and accepts the wanted extension with or without its
 * dot; get_file_type runs them in a fixed order and returns the first match.
 */
#include <halvex/common/file_kinds.hpp>

#include <stdexcept>

#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
bool is_extension(const std::filesystem::path& path, const std::string& extension)
{
    std::string wanted = extension;
    // "cfg" becomes ".cfg", because path::extension() includes the dot. An empty wanted extension
    // stays empty and so matches paths that have none.
    if (!wanted.empty() && wanted.front() != '.')
        wanted.insert(0, 1, '.');
    const std::string actual = path.extension().string();
    if (contains_special_chars(actual))
        return false;
    try {
        return compare_case_insensitive(to_wstr(actual), to_wstr(wanted));
    } catch (const std::range_error&) {
        return false;  // a wanted extension that is not UTF-8 matches no path
    }
}

bool is_measurement_file(const std::filesystem::path& path)
{
    return is_extension(path, literals_filesystem::measurement_file_extension);
}

bool is_session_file(const std::filesystem::path& path)
{
    return is_extension(path, literals_filesystem::session_file_extension) ||
           is_extension(path, literals_filesystem::session_file_extension2);
}

bool is_settings_file(const std::filesystem::path& path)
{
    return is_extension(path, literals_filesystem::settings_file_extension);
}

int get_file_type(const std::filesystem::path& path)
{
    // The throwing form reports a missing path as not_found and throws for every other failure.
    const auto status = std::filesystem::status(path);
    // Tested before the extensions, so a directory named like a session file still counts as a
    // directory.
    if (std::filesystem::is_directory(status))
        return file_type::directory;
    if (is_session_file(path))
        return file_type::session;
    if (is_measurement_file(path))
        return file_type::measurement;
    if (is_settings_file(path))
        return file_type::settings;
    // Existence decides only here: a missing path with a known extension has already been reported
    // as that kind.
    return std::filesystem::exists(status) ? file_type::other : file_type::missing;
}
}  // namespace halvex::common
