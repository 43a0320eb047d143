#pragma once
#include <cstdint>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/one_time_code.hpp>
#include <halvex/common/settings_key.hpp>

// The seeds of the guarded service commands are secrets: they are never built in and never held in the settings
// store. A settings key names the FILE that holds each seed; without one, every code is refused.
namespace halvex::common::literals_settings_file {
/// The seed file of the "af" command (access to images stored unfragmented); window 10.
inline const key_default<std::string, std::string> access_fragmented_seed_file{"access_fragmented_seed_file", ""};
/// The seed file of the processing force unlock; window 2880.
inline const key_default<std::string, std::string> processing_force_seed_file{"processing_force_seed_file", ""};
/// The seed file of the acquisition force unlock; window 2880.
inline const key_default<std::string, std::string> acquisition_force_seed_file{"acquisition_force_seed_file", ""};
}  // namespace halvex::common::literals_settings_file

namespace halvex::common {
/// Checks `code` against the seed in the file that `seed_file_key` names in the settings store (see
/// `seed_file_lock`); false when the key is unset or the file holds no usable seed. Thread-safe.
HALVEX_EXPORT bool check_one_time_code(const key_default<std::string, std::string>& seed_file_key, std::uint32_t window,
                                       std::uint32_t code, seconds_clock clock = system_seconds);
}  // namespace halvex::common
