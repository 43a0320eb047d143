/*
 * Finds the directory for the user's files, builds dated paths below it, cleans up measurement
 * names and converts between paths and wide text. get_halvex_user_path tries the directory from
 * the settings, then one under the home directory, then one under the working directory, and takes
 * the first that exists or can be created. Nothing is remembered between calls, so each call
 * repeats the search and may create a directory.
 */
#include <halvex/common/user_paths.hpp>

#include <ctime>
#include <system_error>

#include <halvex/common/environment_variable.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/xml_property.hpp>

namespace halvex {
std::filesystem::path get_home_path()
{
    return std::filesystem::path(common::environment_variable("HOME", "").get_value());
}

namespace impl {
std::filesystem::path get_user_dir_path()
{
    return get_home_path();
}
}  // namespace impl
}  // namespace halvex

namespace halvex::common {
namespace impl {
// Appended to the home and working directories, but not to a directory given in the settings,
// which is used as it stands.
const std::string user_dir = "Halvex";
}  // namespace impl

namespace {
namespace fs = std::filesystem;

// Creates the directory with its parents; true when a directory is there afterwards.
bool make_directory(const fs::path& path)
{
    // create_directories also returns false when the directory already exists, so the outcome is
    // judged by the error code and is_directory instead.
    std::error_code error;
    fs::create_directories(path, error);
    return !error && fs::is_directory(path, error);
}
}  // namespace

fs::path get_halvex_user_path()
{
    const pugi::xml_attribute configured = pugixml::property_node(settings_file::instance("").get_property(
                                                                      literals_settings_file::overwrite_home.id))
                                               .get_value_attribute();
    if (configured) {
        const fs::path path(configured.value());
        if (make_directory(path)) {
            return path;
        }
        log_error(translate("Could not find/create/access user path specified by settings file. Trying default user "
                            "directory."),
                  "vurex_libs");
    }
    try {
        const fs::path path = halvex::impl::get_user_dir_path() / impl::user_dir;
        if (make_directory(path)) {
            return path;
        }
    } catch (const exception_base&) {
        // No home directory: fall through to the working directory.
    }
    log_error(translate("Could not find/create/access user path at default location. Trying current directory."),
              "vurex_libs");
    // On failure current_path returns an empty path, which would leave a bare relative name; the
    // error check below keeps that from being created.
    std::error_code error;
    const fs::path path = fs::current_path(error) / impl::user_dir;
    if (!error && make_directory(path)) {
        return path;
    }
    log_error(translate("Could not find/create/access user path in current directory. Trying current directory."),
              "vurex_libs");
    throw exception_filesystem(translate("Failed to find / create / access user path."), 1);
}

fs::path get_daily_based_user_dir(time_point_ns time)
{
    // Nanoseconds are cut to whole seconds and read as UTC, so the day does not depend on the
    // local time zone. 86'400'000'000'000 ns gives 1970_01_02.
    const std::time_t seconds = static_cast<std::time_t>(time.time_since_epoch().count() / 1'000'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fs::path(pad(utc.tm_year + 1900, 4, '0') + "_" + pad(utc.tm_mon + 1, 2, '0') + "_" +
                    pad(utc.tm_mday, 2, '0'));
}

// Joins the names without creating the day's directory; only the user directory above it is sure
// to exist.
fs::path get_daily_based_user_path(time_point_ns time)
{
    return get_halvex_user_path() / get_daily_based_user_dir(time);
}

// Drops the directory and everything from the first dot, then adds the tag unless the file name
// already holds it. With tag "b", "scan.1.dat" gives "scan_b", and "scan_b.1.dat" gives "scan_b"
// too.
std::string produce_clean_measurement_name(fs::path path, std::string tag)
{
    const std::string file_name = path.filename().string();
    std::string clean = file_name.substr(0, file_name.find('.'));
    // The search covers the whole file name, so a tag found after the first dot also counts as
    // present.
    if (file_name.find(tag) == std::string::npos) {
        clean += "_" + tag;
    }
    return clean;
}

fs::path to_path_secure(const std::wstring& text)
{
    return fs::path(to_str_utf16(text));
}

// Gives one wide element per code point and throws std::range_error for malformed UTF-8 in the
// path. to_path_secure reads this form back and joins surrogate pairs as well.
std::wstring to_wstring_secure(const fs::path& path)
{
    return to_wstr(path.string());
}

std::string get_shared_lib_extension()
{
    return ".so";
}

std::string get_static_lib_extension()
{
    return ".a";
}

std::string get_executable_extension()
{
    return "";
}
}  // namespace halvex::common
