#pragma once
// The settings keys of processing.

#include <string>

#include <halvex/common/settings_key.hpp>

namespace halvex::processing::literals_settings_file {
/// The most entries a reference cache keeps per map before it evicts one at random before each new registration
/// (so a map holds up to this + 1). 0 keeps one; a negative value never evicts. Read once per process.
inline const common::key_default<std::string, int> measurement_cache_size{"measurement_cache_size", 20};
}  // namespace halvex::processing::literals_settings_file
