/*
 * Derives the program's directory, name and configuration directory from the /proc/self/exe link,
 * read anew on each call. If the link cannot be read, the path is empty and so are the results.
 */
#include <halvex/tools/process_location.hpp>

#include <system_error>

namespace halvex::tools {
namespace {
// The whole link target, however long: read_symlink grows its buffer as needed.
std::filesystem::path executable_file()
{
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : target;
}
}  // namespace

std::filesystem::path process_path()
{
    return executable_file().parent_path();
}

std::string process_name()
{
    // stem drops only the last extension: "tool.1.sh" gives "tool.1".
    return executable_file().stem().string();
}
}  // namespace halvex::tools

namespace halvex::common::literals_filesystem {
std::filesystem::path cfg_dir_for(const std::filesystem::path& executable_dir)
{
    // Only exactly /bin is mapped; /usr/bin, for one, is returned unchanged.
    if (executable_dir == std::filesystem::path("/bin"))
        return "/etc/vurex";
    return executable_dir;
}

std::filesystem::path getCfgDir()
{
    return cfg_dir_for(tools::process_path());
}
}  // namespace halvex::common::literals_filesystem
