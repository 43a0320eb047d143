/*
 * Moves text between std::string and the fixed-size char arrays of the C records, staying within
 * the array in both directions.
 */
#include "c_text.hpp"

#include <algorithm>
#include <cstring>

namespace halvex::sdk {

void copy_c_text(char* target, std::size_t size, const std::string& text) noexcept
{
    if (size == 0) {
        return;
    }
    // With size 4, "abcde" gives length 3 and one zero byte; size 0 would wrap around in the
    // subtraction, hence the early return.
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    std::memset(target + length, 0, size - length);
}

std::string read_c_text(const char (&field)[c_text_size])
{
    const void* end = std::memchr(field, '\0', c_text_size);
    return std::string(field, end != nullptr ? static_cast<const char*>(end) : field + c_text_size);
}

}  // namespace halvex::sdk
