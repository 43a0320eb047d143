#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvex::sdk {

/// Size of the char arrays of the C records and of the caller buffers the interface names "256 chars".
inline constexpr std::size_t c_text_size = 256;

/// Copies `text` into a caller array of `size` bytes: at most size - 1 bytes, then zero bytes to the end, so the
/// text is always terminated (a multi-byte UTF-8 character may be cut). Nothing happens for size 0.
void copy_c_text(char* target, std::size_t size, const std::string& text) noexcept;

/// `copy_c_text` into a 256-byte record field or caller buffer.
inline void copy_c_text(char* target, const std::string& text) noexcept
{
    copy_c_text(target, c_text_size, text);
}

/// The text of a 256-byte record field: up to its first NUL, or all 256 bytes when it holds none.
std::string read_c_text(const char (&field)[c_text_size]);

/// Milliseconds since the Unix epoch from nanoseconds, truncated toward zero as the C records carry times.
constexpr std::int64_t to_c_milliseconds(std::int64_t nanoseconds) noexcept
{
    return nanoseconds / 1'000'000;
}

}  // namespace halvex::sdk
