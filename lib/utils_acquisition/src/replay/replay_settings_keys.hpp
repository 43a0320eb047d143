#pragma once
// The settings keys only the session replay context reads, with their defaults.
#include <string>

#include <halvex/common/settings_key.hpp>

namespace halvex::acquisition {
/// Whether single replayed captures get a profiling item (continuous frames always get one).
inline const common::key_default<std::string, bool> enable_measurement_profiling{"enable_measurement_profiling", false};
}  // namespace halvex::acquisition
