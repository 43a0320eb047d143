#pragma once
// The demo's user plug-in section.

#include <ostream>

namespace halvex::demo {
/// Loads the sample user plug-ins shipped with the library and prints each one's name and formula text; then shows
/// a document nested 257 levels deep refused with its message.
void show_userplugins(std::ostream& out);
}  // namespace halvex::demo
