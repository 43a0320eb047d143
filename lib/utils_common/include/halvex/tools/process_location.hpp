#pragma once
// In the common library under halvex::tools: the settings, log and catalogue lookups of this library need it.
#include <filesystem>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::tools {
/// Directory of the running executable; empty when it cannot be determined.
HALVEX_EXPORT std::filesystem::path process_path();
/// File name of the running executable without its extension; empty when it cannot be determined.
HALVEX_EXPORT std::string process_name();
}  // namespace halvex::tools

namespace halvex::common::literals_filesystem {
/// The configuration directory: "/etc/vurex" for programs in "/bin", else the executable's directory.
HALVEX_EXPORT std::filesystem::path getCfgDir();
/// The same rule for an executable directory given by the caller.
HALVEX_EXPORT std::filesystem::path cfg_dir_for(const std::filesystem::path& executable_dir);
}  // namespace halvex::common::literals_filesystem
