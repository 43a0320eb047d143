#pragma once
#include <string>

namespace halvex::userplugin {
/// The version of the plug-in engine, apart from the library's.
inline constexpr int engine_major = 3;
inline constexpr int engine_minor = 2;
inline constexpr int engine_patch = 0;

/// Accepts a `required_engine_version` text that names this engine or an older one. Throws exception_parse_error
/// "User plug-in has malformed XML." when the text has fewer than two "."; for a newer engine logs one or two
/// error lines and throws exception_incompatible_version "version incompatible".
void check_required_engine_version(const std::string& required);
}  // namespace halvex::userplugin
