#pragma once
#include <cstdint>
#include <string>

#include <halvex/common/export.hpp>

/// The library's version record, written into settings documents, calibrations, session and measurement files.
namespace halvex::common::version {
inline constexpr std::int32_t major = 3;
inline constexpr std::int32_t minor = 3;
inline constexpr std::int32_t patch = 0;
/// The build identifier, fixed when the library is built (the source revision when there is one).
HALVEX_EXPORT extern const std::string build;
HALVEX_EXPORT extern const std::string compileyear;

/// "3.3.0 build: <build> flags: RELEASE GPU_CUDA ", ending with a blank: the `version` attribute of the settings
/// document, also recorded by calibrations and session files.
HALVEX_EXPORT std::string build_description();
}  // namespace halvex::common::version
