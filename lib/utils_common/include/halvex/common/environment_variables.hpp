#pragma once
#include <halvex/common/environment_variable.hpp>

// The environment variables the library knows by name. Built at load, never changed.
namespace halvex::common::environment_variables {
inline const environment_variable userprofile{"USERPROFILE", ""};
inline const environment_variable home_drive{"HOMEDRIVE", ""};
inline const environment_variable home_path{"HOMEPATH", ""};
inline const environment_variable home{"HOME", ""};
}  // namespace halvex::common::environment_variables
