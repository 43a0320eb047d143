#include <halvex/data/calib_file_path.hpp>

#include <system_error>

namespace halvex::data {
namespace {
// The only names the library writes; anything else (a separator, "..", an absolute path) is refused before any
// file-system access, so a name read from a file cannot lead elsewhere.
bool is_calibration_file_name(const std::string& name)
{
    constexpr std::size_t digits = 32;
    const std::string prefix = "init_";
    if (name.size() != prefix.size() + digits + 4 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < prefix.size() + digits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    const std::string extension = name.substr(prefix.size() + digits);
    return extension == ".daq" || extension == ".xml";
}

bool present(const std::filesystem::path& path)
{
    std::error_code ignored;  // an unreadable level counts as not holding the file
    return std::filesystem::exists(path, ignored);
}
}  // namespace

std::filesystem::path find_calib_file_path(const std::string& file_name, const std::filesystem::path& start_folder)
{
    const auto not_found = [&] {
        return std::filesystem::filesystem_error("File not found", file_name, start_folder,
                                                 std::error_code(0, std::system_category()));
    };
    if (!is_calibration_file_name(file_name)) {
        throw not_found();
    }
    if (present(std::filesystem::path(".") / file_name)) {
        return std::filesystem::path("./" + file_name);
    }
    for (std::filesystem::path level = start_folder;; level = level.parent_path()) {
        if (const auto candidate = level / "Calibration" / file_name; present(candidate)) {
            return candidate;
        }
        if (const auto candidate = level / file_name; present(candidate)) {
            return candidate;
        }
        if (level.parent_path() == level) {
            break;
        }
    }
    throw not_found();
}
}  // namespace halvex::data
