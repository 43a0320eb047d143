#pragma once
#include <filesystem>

#include <halvex/common/file_kinds.hpp>
#include <halvex/tools/process_location.hpp>

// Paths fixed once while the library is loaded, from where the executable was then. Inline, so that every
// file including this header sees them built before its own load-time objects.
namespace halvex::common::literals_filesystem {
/// The configuration directory: the executable's directory, or "/etc/vurex" for programs in "/bin".
inline const std::filesystem::path cfg_dir = getCfgDir();
/// The user part of the configuration; the settings directory lies below it.
inline const std::filesystem::path user_dir = cfg_dir / "user";
}  // namespace halvex::common::literals_filesystem
