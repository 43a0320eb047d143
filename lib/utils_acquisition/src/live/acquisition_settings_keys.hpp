#pragma once
// The settings keys only the live acquisition context reads, with their defaults.
#include <string>

#include <halvex/common/settings_key.hpp>

namespace halvex::acquisition {
/// Limit of the trigger queue and of the measurement queue; absent, unreadable or negative: 5.
inline const common::key_default<std::string, int> acquisition_queue_length{"acquisition_queue_length", 5};
/// Upper limit of the longest integration time auto exposure may set, ms.
inline const common::key_default<std::string, double> autoexp_max_time_max{"autoexp_max_time_max", 500.0};
/// Share of the frame period auto exposure may use, as the frame-rate setter applies it.
inline const common::key_default<std::string, double> autoexp_max_fps_factor_setter{"autoexp_max_fps_factor", 0.9};
/// The same share, as the operating-mode script applies it in mode Internal.
inline const common::key_default<std::string, double> autoexp_max_fps_factor_script{"autoexp_max_fps_factor", 0.5};
/// Whether a trigger set is dropped when a required device's frame is missing or off in time.
inline const common::key_default<std::string, bool> drop_partial_measurements{"drop_partial_measurements", true};
}  // namespace halvex::acquisition
