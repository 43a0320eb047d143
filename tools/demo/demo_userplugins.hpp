#pragma once
// The demo's user plug-in section.

#include <filesystem>
#include <ostream>

namespace halvex::demo {
/// Loads the sample user plug-ins shipped with the library and prints each one's name and formula text; then shows
/// a document nested 257 levels deep refused with its message; last evaluates the samples on the raw cube the
/// processing section saved as `out_dir`/"delvane1_raw.qv3", prints their data outputs (or why an evaluation was
/// refused) and writes their image outputs as PNG files into `out_dir`/"userplugins" with their sizes.
void show_userplugins(const std::filesystem::path& out_dir, std::ostream& out);
}  // namespace halvex::demo
