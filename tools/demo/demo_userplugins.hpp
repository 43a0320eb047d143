#pragma once
// The demo's user plug-in section.

#include <ostream>

namespace halvex::demo {
/// Loads a small user plug-in document (one data output, one gray image of the cube) and prints its name and
/// formula text; then shows a document nested 257 levels deep refused with its message.
void show_userplugins(std::ostream& out);
}  // namespace halvex::demo
