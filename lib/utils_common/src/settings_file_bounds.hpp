#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Bounds on what one settings file may cost to load. A settings directory is outside input: a named pipe,
// a link to a device or a huge file must neither block nor exhaust the process.
namespace halvex::common::detail {
/// The bytes of one settings file, or nothing when it is no regular file (a pipe, a device, also behind a
/// link), holds more than `max_bytes`, or cannot be read (a dangling link, no permission); each refusal is
/// logged at warning naming the file. Never blocks on a pipe.
std::optional<std::string> read_settings_file(const std::filesystem::path& file, std::uintmax_t max_bytes);
}  // namespace halvex::common::detail
