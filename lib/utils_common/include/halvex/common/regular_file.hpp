#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include <halvex/common/export.hpp>

// Opening and reading files named from outside (settings, calibrations, keys, measurements): only a regular file,
// never blocking on a pipe, never streaming without end from a device, never more bytes than a bound.
namespace halvex::common {
/// Why a file was not opened or read.
enum class file_refusal {
    none,
    missing,      // nothing at the path, or a dangling link
    not_regular,  // a pipe, socket, device or directory, also behind a link
    too_large,    // more bytes than the bound
    unreadable,   // exists, but opening or reading failed (permissions, /proc/self/mem)
};

/// A whole file's bytes, or why there are none.
struct file_content {
    file_refusal refusal = file_refusal::none;
    std::string bytes;  // empty unless `refusal` is none
};

/// A read-only, close-on-exec descriptor of `file` when it is a regular file (links followed), else -1 with
/// `refusal` set. The type is tested before opening, so a device is never opened, and again on the descriptor,
/// closing the gap in which the entry could be swapped; the open does not block on a pipe. The caller closes the
/// descriptor. Thread-safe; never throws.
HALVEX_EXPORT int open_regular_file(const std::filesystem::path& file, file_refusal& refusal) noexcept;

/// The bytes of `file` when `open_regular_file` opens it and it holds at most `max_bytes`. A file that grows past
/// the bound while it is read is refused too. Thread-safe; throws only std::bad_alloc.
HALVEX_EXPORT file_content read_regular_file(const std::filesystem::path& file, std::uintmax_t max_bytes);

/// One English line naming `file` and the refusal, as "'<file>' is not a regular file" (invalid UTF-8 in the path
/// replaced), for log lines and exception texts.
HALVEX_EXPORT std::string refusal_text(const std::filesystem::path& file, file_refusal refusal,
                                       std::uintmax_t max_bytes);

/// `read_regular_file`, throwing for a refusal: exception_file_not_found for a missing file, exception_filesystem
/// otherwise, each with `what` (as "Calibration file") in front of `refusal_text`.
HALVEX_EXPORT std::string read_regular_file_or_throw(const std::filesystem::path& file, std::uintmax_t max_bytes,
                                                     const std::string& what);
}  // namespace halvex::common
