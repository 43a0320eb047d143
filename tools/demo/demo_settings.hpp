#pragma once
#include <ostream>

namespace halvex::demo {
/// Builds the process-wide settings store from the default directory (`user_dir`/"settings", where the
/// build puts a copy of share/settings) and prints a few typed settings. Throws what the store throws.
void show_settings(std::ostream& out);
}  // namespace halvex::demo
